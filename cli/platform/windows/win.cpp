/*
 * Moves text between the program's UTF-8 and the UTF-16 of the wide Windows calls, and builds on
 * that pair: error texts come back through narrow, and paths go through widen before they are made
 * absolute and prefixed. Command lines stay in UTF-16 throughout, each argument quoted by itself
 * and then joined. No state is kept between calls.
 */
#include "platform/windows/win.h"

#include "platform/error.h"

namespace mw::win {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    // Without an output buffer the call only measures. The input length is passed explicitly, so n
    // counts no terminator: the two bytes of "é" give n = 1.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string errorMessage(DWORD code, HMODULE from) {
    wchar_t* buf = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (from ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    // English first: the text lands in error lines next to English words.
    DWORD n = ::FormatMessageW(flags, from, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // Language 0 lets the system pick one, for a machine that has no English text for this code.
    if (n == 0) n = ::FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) text = narrow(std::wstring_view(buf, n));
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    // A second capital marks an acronym, which keeps its case: "The system" becomes "the system",
    // while "DNS name" stays as it is.
    if (text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

void failFile(const std::string& op, const std::string& path, DWORD code) {
    throw FileError(op, path, errorMessage(code), code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}

std::wstring filePath(const std::string& path) {
    std::wstring wide = widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    if (wide.empty()) wide = L".";
    // Measured with the terminator, filled without it: "C:\a" gives 5 here and 4 from the second
    // call, so the resize drops the terminator.
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring quoteArgument(std::wstring_view arg) {
    // An empty argument must still become "", or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each must be doubled, and the quote escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Left single, a final backslash would escape the closing quote.
    out.append(2 * backslashes, L'\\');  // before the closing quote
    out += L'"';
    return out;
}

std::wstring commandLine(const std::vector<std::wstring>& args) {
    std::wstring out;
    for (const std::wstring& a : args) {
        // quoteArgument gives at least two quotes even for an empty argument, so out is empty only
        // before the first one.
        if (!out.empty()) out += L' ';
        out += quoteArgument(a);
    }
    return out;
}

}  // namespace mw::win
