// A fresh temporary folder for a test, removed with everything in it when the test ends. Unit
// tests and end-to-end tests both use it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/random.h"

namespace mw {

class TempFolder {
public:
    TempFolder() : path_(joinPath(tempDir(), "merrowick-test-" + randomHex(8))) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Folders a test made unwritable would stop the removal.
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // The folder joined with a relative path written with "/".
    std::string at(std::string_view rel) const { return joinPath(path_, rel); }
    std::string operator/(std::string_view rel) const { return at(rel); }

    // Writes a file below the folder, creating its parents; returns its path.
    std::string write(std::string_view rel, std::string_view content) const {
        std::string p = at(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
        return p;
    }

    std::string read(std::string_view rel) const { return readPath(at(rel)); }

    static std::string readPath(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool exists(std::string_view rel) const { return std::filesystem::exists(at(rel)); }

    // Makes a symbolic link at rel pointing to target (a path); false where the system cannot
    // (Windows without the right to, Wine), so that a test can skip saying why.
    bool link(const std::string& target, std::string_view rel, bool folder) const {
        std::error_code ec;
        if (folder)
            std::filesystem::create_directory_symlink(target, at(rel), ec);
        else
            std::filesystem::create_symlink(target, at(rel), ec);
        return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(at(rel), ec));
    }

private:
    std::string path_;
};

}  // namespace mw
