// The model the completion scripts are written from: every command of the table with the
// options it declares, the usage text's summaries, and what each option's value completes with.
// The scripts themselves are tested in their shells (tests/completion).
#include "main/completion.h"

#include <gtest/gtest.h>

#include "commands/commands.h"

namespace mw {
namespace {

const CompletionCommand* find(const std::vector<CompletionCommand>& commands, const std::string& words) {
    for (const CompletionCommand& c : commands)
        if (c.words == words) return &c;
    return nullptr;
}

TEST(CompletionModel, EveryCommandOfTheTableWithItsOptions) {
    CompletionModel model = completionModel();
    ASSERT_EQ(model.commands.size(), commandTable().size());
    Environment env = Environment::of({});
    for (size_t i = 0; i < model.commands.size(); ++i) {
        const CommandInfo& info = commandTable()[i];
        const CompletionCommand& c = model.commands[i];
        SCOPED_TRACE(info.words);
        EXPECT_EQ(c.words, info.words);
        EXPECT_FALSE(c.summary.empty());
        std::vector<std::string> declared, offered;
        if (info.flags)
            for (const FlagInfo& f : info.flags(env)) declared.push_back(f.name);
        for (const CompletionOption& o : c.options) offered.push_back(o.name);
        EXPECT_EQ(offered, declared);
    }

    std::vector<std::string> top, theme;
    for (const CompletionCommand& c : model.topLevel) top.push_back(c.words);
    for (const CompletionCommand& c : model.themeCommands) theme.push_back(c.words);
    EXPECT_EQ(top, (std::vector<std::string>{"login", "logout", "stores", "theme", "help", "version"}));
    EXPECT_EQ(theme, (std::vector<std::string>{"init", "list", "pull", "push", "dev", "check", "open", "package"}));
}

TEST(CompletionModel, SummariesComeFromTheUsageText) {
    CompletionModel model = completionModel();
    struct Case {
        std::string words, summary;
    } cases[] = {
        {"login", "save a store token"},
        {"stores", "list saved stores"},
        {"theme init", "start a theme from the reference theme \"base\""},
        {"theme push", "upload local changes to a theme"},  // on the line below its synopsis
        {"theme package", "build the ZIP you upload or submit"},
    };
    for (const Case& c : cases) {
        const CompletionCommand* command = find(model.commands, c.words);
        ASSERT_NE(command, nullptr) << c.words;
        EXPECT_EQ(command->summary, c.summary);
    }
    EXPECT_EQ(find(model.themeCommands, "push")->summary, "upload local changes to a theme");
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " --" + c.option);
        const CompletionCommand* command = find(model.commands, c.command);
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
