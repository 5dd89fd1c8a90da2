#include "platform/system.h"

#include "platform/windows/win.h"
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/error.h"
#include "platform/interrupt.h"

namespace mw {

namespace {

bool isConsole(DWORD which) {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

bool isAbsoluteFolder(const std::wstring& p) {
    return (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) || p.rfind(L"\\\\", 0) == 0;
}

// The first file of that name in a folder of %PATH%, else in the system folder. Only absolute
// entries count: the current folder (a theme folder anyone could have put a program into) is
// never searched.
std::wstring findOnPath(const std::wstring& file) {
    std::wstring path = win::widen(getEnv("PATH"));
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (!isAbsoluteFolder(dir)) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        std::wstring candidate = dir + file;
        DWORD attrs = ::GetFileAttributesW(candidate.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(system, n) + L"\\" + file;
}

UINT savedOutputCP = 0;

void restoreOutputCP() {
    if (savedOutputCP != 0) ::SetConsoleOutputCP(savedOutputCP);
}

// One line typed at the console, read as UTF-16 so that any character the user types or pastes
// arrives intact.
std::string readConsoleLine(HANDLE in) {
    std::wstring line;
    wchar_t buf[256];
    for (;;) {
        DWORD n = 0;
        if (!::ReadConsoleW(in, buf, DWORD(std::size(buf)), &n, nullptr) || n == 0) break;
        line.append(buf, n);
        size_t nl = line.find(L'\n');
        if (nl != std::wstring::npos) {
            line.resize(nl + 1);
            break;
        }
        // Ctrl+Z at the start of a line is the console's end of input.
        if (line == L"\x1a\r\n" || line == L"\x1a") return {};
    }
    if (line.size() >= 2 && line[line.size() - 2] == L'\r') line.erase(line.size() - 2, 1);
    return win::narrow(line);
}

}  // namespace

std::string getEnv(const char* name) {
    std::wstring wname = win::widen(name);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return win::narrow(value);
}

std::string userConfigDir(const Environment& env) {
    std::string appData = env.get("AppData");
    if (appData.empty()) throw Error("%AppData% is not defined");
    return appData;
}

std::string userCacheDir(const Environment& env) {
    std::string local = env.get("LocalAppData");
    if (local.empty()) throw Error("%LocalAppData% is not defined");
    return local;
}

bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool stdoutIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
bool stderrIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

TerminalSize terminalSize() {
    TerminalSize size;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        size = {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
    return size;
}

std::string readLine(std::istream& in, Echo echo) {
    HANDLE console = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (&in == &std::cin && ::GetConsoleMode(console, &saved)) {
        bool quiet = echo == Echo::Hidden && ::SetConsoleMode(console, saved & ~DWORD(ENABLE_ECHO_INPUT));
        std::string line = readConsoleLine(console);
        if (quiet) {
            ::SetConsoleMode(console, saved);
            std::cout << std::endl;  // the newline the user typed was not shown
        }
        return line;
    }
    std::string line;
    char c;
    while (in.get(c)) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

std::string localTimeOfDay() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
    return buf;
}

void sleepFor(Duration d) {
    if (d.count() <= 0) return;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    ::Sleep(DWORD(std::min<long long>(ms, INFINITE - 1)));
}

void startBrowser(const std::string& url) {
    std::wstring program = findOnPath(L"rundll32.exe");
    if (program.empty()) return;
    std::wstring cmd = win::commandLine({program, L"url.dll,FileProtocolHandler", win::widen(url)});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handles are inherited, so the opener never holds the tool's output open.
    if (::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
}

void initConsole() {
    // Text leaves the program byte for byte (no "\r" added before "\n"), as UTF-8; a console
    // is told to show it as UTF-8 until the program ends.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::_setmode(::_fileno(stdin), _O_BINARY);
    if (isConsole(STD_OUTPUT_HANDLE) || isConsole(STD_ERROR_HANDLE)) {
        UINT cp = ::GetConsoleOutputCP();
        if (cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
            savedOutputCP = cp;
            std::atexit(restoreOutputCP);
        }
    }
    std::ios::sync_with_stdio(false);
    if (stdoutIsTerminal()) std::cout << std::unitbuf;
}

}  // namespace mw

namespace mw {

// The words come from the UTF-16 command line, not from argv, whose bytes are in the ANSI code
// page and lose every character outside it.
std::vector<std::string> processArguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!words) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> out;
    for (int i = 1; i < n; ++i) out.push_back(win::narrow(words[i]));
    ::LocalFree(words);
    return out;
}

}  // namespace mw

namespace mw {

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread of its own. Returning FALSE hands the event to the next handler, the
// system's, which ends the process.
BOOL WINAPI noteInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

CatchInterrupts::CatchInterrupts() { ::SetConsoleCtrlHandler(noteInterrupt, TRUE); }

CatchInterrupts::~CatchInterrupts() { ::SetConsoleCtrlHandler(noteInterrupt, FALSE); }

bool interruptRequested() { return interrupted.load(); }

}  // namespace mw
