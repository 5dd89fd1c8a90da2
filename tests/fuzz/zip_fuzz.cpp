// The ZIP reader on arbitrary bytes: every input is read or refused with mw::Error; anything
// else (a crash, a sanitizer report, another exception, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/zip.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view archive(reinterpret_cast<const char*>(data), size);
    try {
        size_t total = 0;
        mw::forEachZipEntry(archive, [&](const std::string& name, bool isDir, const std::string& content) {
            total += name.size() + content.size() + isDir;
        });
    } catch (const mw::Error&) {
    }
    return 0;
}
