// Every command of the tool, found by its words: how the usage text shows it, how it runs and
// which options it takes.
#pragma once

#include <string>
#include <vector>

#include "commands/runtime.h"

namespace mw {

struct CommandInfo {
    std::string words;     // "login", "theme push"
    std::string synopsis;  // what the usage text shows after the words: "[--store NAME]", or ""
    std::string summary;   // what the command does, in a few words: "forget a store token"
    // Parses the words after the command words, then runs; prints its results and returns
    // normally, or throws one error for the entry to print.
    void (*run)(const Args& args, Runtime& rt);
    // The options as the command's listing shows them; none for a command without options.
    std::vector<FlagInfo> (*flags)(const Environment& env);
};

// login, logout, stores, then the theme sub-commands, in the usage text's order.
const std::vector<CommandInfo>& commandTable();

// The command with these words; null when there is none.
const CommandInfo* findCommand(const std::string& words);

}  // namespace mw
