// Test helper: a fresh temporary folder, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/random.h"

namespace mw {

class TestFolder {
public:
    TestFolder() : path_(joinPath(tempDir(), "merrowick-test-" + randomHex(8))) {
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string at(std::string_view rel) const { return joinPath(path_, rel); }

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

private:
    std::string path_;
};

}  // namespace mw
