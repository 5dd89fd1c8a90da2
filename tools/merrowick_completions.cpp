// merrowick-completions DIR: writes the shell completion scripts into DIR: merrowick.bash,
// _merrowick (zsh) and merrowick.fish. The build runs it; it is not installed.
#include <exception>
#include <iostream>

#include "main/completion.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: merrowick-completions DIR\n";
        return 2;
    }
    try {
        std::string dir = argv[1];
        mw::CompletionModel model = mw::completionModel();
        mw::makeDirs(dir, 0755);
        mw::writeFileAtomic(mw::joinPath(dir, "merrowick.bash"), mw::bashCompletion(model));
        mw::writeFileAtomic(mw::joinPath(dir, "_merrowick"), mw::zshCompletion(model));
        mw::writeFileAtomic(mw::joinPath(dir, "merrowick.fish"), mw::fishCompletion(model));
    } catch (const std::exception& e) {
        std::cerr << "merrowick-completions: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
