// What the Windows implementations of the platform share: UTF-8/UTF-16 conversion, system error
// texts, handles, and the command-line quoting of CreateProcess. Included only by windows/*.cpp.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace mw::win {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD.
std::wstring widen(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view s);

// The system's text for an error code, in lower case and without the final period, as the
// POSIX side reads strerror: "the system cannot find the file specified".
std::string errorMessage(DWORD code, HMODULE from = nullptr);

// Throws FileError("<op> <path>: <reason>"); notFound for missing files and folders.
[[noreturn]] void failFile(const std::string& op, const std::string& path, DWORD code);

// A path for the wide file APIs: absolute (GetFullPathNameW, so "/" and "." parts are handled)
// and in the \\?\ form, so that paths longer than MAX_PATH work too.
std::wstring filePath(const std::string& path);

// A handle closed when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset() {
        if (valid()) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// One argument quoted so that CommandLineToArgvW (and every program using the C runtime's
// rules) reads it back unchanged: quotes only when needed, backslashes doubled before a quote.
std::wstring quoteArgument(std::wstring_view arg);
// The command line of a program and its arguments.
std::wstring commandLine(const std::vector<std::wstring>& args);

}  // namespace mw::win
