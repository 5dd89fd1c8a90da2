// Shell completion scripts for bash, zsh and fish, written from the command table and the
// options each command declares, so that a script offers exactly the words the tool parses.
// The build runs merrowick-completions (tools/) to write them; the tool itself never does.
#pragma once

#include <string>
#include <vector>

namespace mw {

// What the word after an option is completed with.
enum class ValueKind {
    None,   // a boolean option: it takes no word after it
    Text,   // a value with nothing to offer (an id, a glob, a number)
    Store,  // a saved store's name, as `merrowick stores` lists them
    File,   // a file or folder on disk
};

struct CompletionOption {
    std::string name;  // without dashes: "dry-run"
    std::string help;  // the listing's help text
    ValueKind value;
    bool repeatable;  // may be given more than once (--only)
};

struct CompletionCommand {
    std::string words;    // "stores", "theme push"
    std::string summary;  // the command table's summary of it
    std::vector<CompletionOption> options;
};

// The top-level words (the table's commands, theme, help, version) and theme's sub-commands,
// with their summaries, in the usage text's order; then every command with its options.
struct CompletionModel {
    std::vector<CompletionCommand> topLevel, themeCommands, commands;
};

// Read from the command table.
CompletionModel completionModel();

std::string bashCompletion(const CompletionModel& model);
std::string zshCompletion(const CompletionModel& model);
std::string fishCompletion(const CompletionModel& model);

}  // namespace mw
