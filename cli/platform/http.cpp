#include "platform/http.h"

#include "platform/fs.h"

namespace mw {

void HttpBody::addBytes(std::string bytes) {
    Piece p;
    p.size = int64_t(bytes.size());
    p.bytes = std::move(bytes);
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

void HttpBody::addFile(const std::string& path) {
    FileStat st = statPath(path);
    if (!st.exists) throw FileError("open", path, "no such file or directory", true);
    Piece p;
    p.file = path;
    p.size = st.size;
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

std::string methodWord(const std::string& method) {
    std::string out;
    for (size_t i = 0; i < method.size(); ++i) {
        char c = method[i];
        if (i > 0 && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        out += c;
    }
    return out;
}

}  // namespace mw
