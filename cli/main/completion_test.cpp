// The model the completion scripts are written from: the command words, and what each option's
// value completes with. The scripts themselves are tested in their shells (tests/completion).
#include "main/completion.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

// Returns a pointer into the vector passed in, or null when no entry has exactly these words. The
// vector must outlive the pointer, so don't pass a temporary.
const CompletionCommand* find(const std::vector<CompletionCommand>& commands, const std::string& words) {
    for (const CompletionCommand& c : commands)
        if (c.words == words) return &c;
    return nullptr;
}

TEST(CompletionModel, TheCommandWordsWithTheEntrysOwn) {
    CompletionModel model = completionModel();
    std::vector<std::string> top, theme;
    for (const CompletionCommand& c : model.topLevel) top.push_back(c.words);
    for (const CompletionCommand& c : model.themeCommands) theme.push_back(c.words);
    // The order counts as well as the words. "theme" appears once, at its first command in the
    // table, however many commands start with it; "help" and "version" are not in the table and
    // are appended last.
    EXPECT_EQ(top, (std::vector<std::string>{"login", "logout", "stores", "theme", "help", "version"}));
    EXPECT_EQ(theme, (std::vector<std::string>{"init", "list", "pull", "push", "dev", "check", "open", "package"}));
    // The same command is listed twice under different words: "push" among theme's sub-commands,
    // "theme push" in the full list that carries the options.
    EXPECT_EQ(find(model.themeCommands, "push")->summary, find(model.commands, "theme push")->summary);
}

TEST(CompletionModel, WhatEachValueCompletesWith) {
    CompletionModel model = completionModel();
    struct Case {
        std::string command, option;
        ValueKind value;
        bool repeatable;
    } cases[] = {
        {"theme push", "store", ValueKind::Store, false}, {"login", "store", ValueKind::Store, false},
        {"theme push", "path", ValueKind::File, false},   {"theme package", "out", ValueKind::File, false},
        {"theme push", "dry-run", ValueKind::None, false}, {"theme list", "json", ValueKind::None, false},
        {"theme push", "only", ValueKind::Text, true},    {"theme push", "jobs", ValueKind::Text, false},
        {"theme dev", "interval", ValueKind::Text, false}, {"login", "token", ValueKind::Text, false},
    };
    // The kind follows from the option's name: "store" gives Store, "path" and "out" give File,
    // another option with a value gives Text, and one without gives None. Renaming an option can
    // therefore change its completion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " --" + c.option);
        const CompletionCommand* command = find(model.commands, c.command);
        // ASSERT leaves the test at once, before the null pointer is used below; the trace names
        // the row that failed.
        ASSERT_NE(command, nullptr);
        const CompletionOption* option = nullptr;
        for (const CompletionOption& o : command->options)
            if (o.name == c.option) option = &o;
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->value, c.value);
        EXPECT_EQ(option->repeatable, c.repeatable);
        EXPECT_FALSE(option->help.empty());
    }
}

}  // namespace
}  // namespace mw
