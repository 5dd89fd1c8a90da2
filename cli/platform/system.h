// The process's surroundings: environment, per-user folders, terminal, clock, browser.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/duration.h"
#include "platform/environment.h"

namespace mw {

// The value of one of the process's environment variables; "" when unset. Commands read
// theirs through the Environment they are handed.
std::string getEnv(const char* name);

// The per-user configuration folder (Windows: %AppData%; Linux: $XDG_CONFIG_HOME, else
// $HOME/.config; macOS: ~/Library/Application Support). Throws when it cannot be found.
std::string userConfigDir(const Environment& env);

// The per-user cache folder, for what the tool may forget (Windows: %LocalAppData%; Linux:
// $XDG_CACHE_HOME, else $HOME/.cache; macOS: ~/Library/Caches). Throws when it cannot be found.
std::string userCacheDir(const Environment& env);

// Whether standard input is a terminal.
bool stdinIsTerminal();
// Whether standard output is a terminal.
bool stdoutIsTerminal();
// Whether standard error is a terminal.
bool stderrIsTerminal();

// The size of the terminal standard error shows on; 80 by 24 when it cannot be told.
struct TerminalSize {
    int columns = 80, rows = 24;
};
TerminalSize terminalSize();

// Whether what is typed at a terminal is shown.
enum class Echo { Shown, Hidden };

// Reads one line from in: up to and including the first newline, or to the end of input.
// With Echo::Hidden and standard input a terminal, what is typed is not shown.
std::string readLine(std::istream& in, Echo echo);

// The local time of day as HH:MM:SS.
std::string localTimeOfDay();

// Sleeps; zero or negative durations return at once.
void sleepFor(Duration d);

// Starts the desktop's handler for web addresses on url and returns at once.
// The address is handed over as one argument, no shell; every failure is ignored.
void startBrowser(const std::string& url);

// Sets up the process's standard streams (UTF-8 console, buffering).
void initConsole();

}  // namespace mw

namespace mw {

// The command-line words without the program name, as UTF-8.
std::vector<std::string> processArguments(int argc, char** argv);

}  // namespace mw
