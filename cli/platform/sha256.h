// SHA-256 checksums, written as 64 lower-case hexadecimal characters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mw {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t n);
    // The digest as hex; the object starts over afterwards.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view data);

// Reads a file in large blocks and hashes it: its size and checksum.
struct FileDigest {
    int64_t size = 0;
    std::string checksum;
};
FileDigest hashFile(const std::string& path);

}  // namespace mw
