/*
 * Decides whether a Content-Encoding can be read, and turns such a body into plain bytes through
 * zlib. Both entry points normalize the name the same way, by trimming and lowercasing, so " GZIP
 * " counts as gzip. The set of names in canDecode() and the branches of decodeBody() have to
 * change together.
 */
#include "live/content_encoding.h"

#include <zlib.h>

#include "platform/text.h"

namespace mw {

namespace {

// Inflates with this window setting (47: a zlib or gzip header; -15: none).
std::optional<std::string> inflateAll(const std::string& in, int windowBits, size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
    std::string out;
    char buf[64 * 1024];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - z.avail_out);
        // The limit is checked after each piece, so output grows past it by at most one 64 KiB
        // buffer. Input used up with room left in the buffer means the stream was cut short.
        if (out.size() > limit || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
    return out;
}

}  // namespace

bool canDecode(std::string_view encoding) {
    std::string e = lowerAscii(trimSpace(encoding));
    return e.empty() || e == "identity" || e == "gzip" || e == "x-gzip" || e == "deflate";
}

std::optional<std::string> decodeBody(std::string_view encoding, std::string bytes, size_t limit) {
    std::string e = lowerAscii(trimSpace(encoding));
    if (e.empty() || e == "identity") {
        if (bytes.size() > limit) return std::nullopt;
        return bytes;
    }
    // zlib counts its input in 32 bits, so a longer size would be cut down in inflateAll().
    if (bytes.size() > UINT32_MAX) return std::nullopt;
    if (e == "gzip" || e == "x-gzip") return inflateAll(bytes, 15 + 32, limit);
    if (e == "deflate") {
        // Meant to be zlib-wrapped, sent bare by some servers: both are read.
        if (auto out = inflateAll(bytes, 15 + 32, limit)) return out;
        return inflateAll(bytes, -15, limit);
    }
    return std::nullopt;
}

}  // namespace mw
