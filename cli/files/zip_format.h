// Record layout shared by the ZIP writer and reader (little-endian fields, PKWARE signatures).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/zip.h"

namespace mw::zip {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;

constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kLocator64Size = 20;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kStore = 0;
constexpr uint16_t kDeflate = 8;

inline void put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
inline void put64(std::string& out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

// Callers check bounds first.
inline uint16_t get16(std::string_view s, uint64_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
inline uint32_t get32(std::string_view s, uint64_t at) { return get16(s, at) | uint32_t(get16(s, at + 2)) << 16; }
inline uint64_t get64(std::string_view s, uint64_t at) { return get32(s, at) | uint64_t(get32(s, at + 4)) << 32; }

// The largest values the classic fields hold; at or above them the ZIP64 records take over
// (the maximum itself marks "see ZIP64"). Tests lower them to reach ZIP64 with small files.
struct Limits {
    uint64_t max16 = 0xFFFF;
    uint64_t max32 = 0xFFFFFFFF;
};

void buildZip(const Scan& scan, const ByteSink& sink, const Limits& limits,
              const std::function<void(const LocalFile&)>& packed = {});

}  // namespace mw::zip
