/*
 * Answers the tool's questions to a POSIX system: environment, per-user directories, terminal
 * state, local time, starting a browser and Ctrl+C. Most functions stand alone and keep nothing
 * between calls. The interrupt part is the exception: a CatchInterrupts object installs a handler
 * that only sets a process-wide flag, and interruptRequested() polls that flag, so long work has
 * to ask for itself.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "platform/error.h"
#include "platform/interrupt.h"

extern char** environ;

namespace mw {

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one both come back as an empty string, so callers cannot tell
    // them apart.
    return v ? std::string(v) : std::string();
}

std::string userConfigDir(const Environment& env) {
#ifdef __APPLE__
    std::string home = env.get("HOME");
    if (home.empty()) throw Error("$HOME is not defined");
    return home + "/Library/Application Support";
#else
    std::string xdg = env.get("XDG_CONFIG_HOME");
    // Only an absolute path counts: with XDG_CONFIG_HOME "conf" and HOME "/home/u" the result is
    // "/home/u/.config".
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = env.get("HOME");
    if (home.empty()) throw Error("neither $XDG_CONFIG_HOME nor $HOME is defined");
    return home + "/.config";
#endif
}

std::string userCacheDir(const Environment& env) {
    std::string home = env.get("HOME");
#ifdef __APPLE__
    if (home.empty()) throw Error("$HOME is not defined");
    return home + "/Library/Caches";
#else
    std::string xdg = env.get("XDG_CACHE_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    // HOME matters only from here on; an absolute XDG_CACHE_HOME has already been returned without
    // it.
    if (home.empty()) throw Error("neither $XDG_CACHE_HOME nor $HOME is defined");
    return home + "/.cache";
#endif
}

bool stdinIsTerminal() { return ::isatty(0) == 1; }
bool stdoutIsTerminal() { return ::isatty(1) == 1; }
bool stderrIsTerminal() { return ::isatty(2) == 1; }

TerminalSize terminalSize() {
    TerminalSize size;
    struct winsize w {};
    // Asks descriptor 2, so the size is still found when stdout is piped. If the call fails or
    // either dimension is 0, the defaults of TerminalSize stand.
    if (::ioctl(2, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) size = {int(w.ws_col), int(w.ws_row)};
    return size;
}

// The newline stays in the result: "ab" and Enter give three characters. An empty result therefore
// means the input ended, while a last line without a newline is returned as it is.
std::string readLine(std::istream& in, Echo echo) {
    struct termios saved;
    bool restore = false;
    if (echo == Echo::Hidden && &in == &std::cin && ::isatty(0) == 1 && ::tcgetattr(0, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // With ECHO off, ECHONL still shows the Enter key's newline, so later output starts on a
        // fresh line.
        quiet.c_lflag |= ECHONL;
        // TCSANOW, not TCSAFLUSH: a token pasted before the prompt appeared is kept, not discarded.
        restore = ::tcsetattr(0, TCSANOW, &quiet) == 0;
    }
    std::string line;
    char c;
    while (in.get(c)) {
        line += c;
        if (c == '\n') break;
    }
    if (restore) ::tcsetattr(0, TCSANOW, &saved);
    return line;
}

std::string localTimeOfDay() {
    time_t now = ::time(nullptr);
    struct tm t;
    ::localtime_r(&now, &t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

void sleepFor(Duration d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

void startBrowser(const std::string& url) {
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The browser outlives the tool: it must not hold the API connection (or any other file of
    // ours) open after the tool has ended.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // argv needs writable char pointers, so both strings are copied into locals that live past the
    // spawn.
    std::string arg0 = opener, arg1 = url;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid;
    posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
}

void initConsole() {
    // Has to run before any input or output on the standard streams for its effect to be defined.
    std::ios::sync_with_stdio(false);
    // A person at a terminal sees each line as it is printed; pipes get full buffering.
    if (stdoutIsTerminal()) std::cout << std::unitbuf;
}

}  // namespace mw

namespace mw {

std::vector<std::string> processArguments(int argc, char** argv) {
    // Skips the program name, so argc 3 yields two strings; argc must be at least 1.
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace mw

namespace mw {

namespace {

// A signal handler may safely write this type. Once set it stays 1, even after the CatchInterrupts
// object is gone.
volatile sig_atomic_t interrupted = 0;
// One slot for the whole process, so only one CatchInterrupts may exist at a time.
struct sigaction before;

void noteInterrupt(int) { interrupted = 1; }

}  // namespace

CatchInterrupts::CatchInterrupts() {
    struct sigaction catchOnce {};
    catchOnce.sa_handler = noteInterrupt;
    sigemptyset(&catchOnce.sa_mask);
    // The second Ctrl+C finds the default again, and ends the process.
    catchOnce.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &catchOnce, &before);
}

CatchInterrupts::~CatchInterrupts() { ::sigaction(SIGINT, &before, nullptr); }

bool interruptRequested() { return interrupted != 0; }

}  // namespace mw
