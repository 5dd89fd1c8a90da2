// Runs commands in-process, as the entry does, with everything they may touch replaced: the
// console by string streams, the store by a FakeNetwork, the clock by a FakeClock, the
// environment by a fixed set, the browser by a list of the addresses it was given.
//
//   TEST_F(CommandTest, PushSendsTheChange) {
//       net.on("GET", "/themes/7", 200, themeJson);
//       EXPECT_EQ(run({"theme", "push", "--path", folder.path()}), 0) << err.str();
//   }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "fake_clock.h"
#include "fake_transport.h"
#include "main/entry.h"
#include "platform/json.h"
#include "platform/sha256.h"
#include "temp_folder.h"

namespace mw {

class CommandTest : public ::testing::Test {
protected:
    // The store the environment names: every command reaches net through it.
    static constexpr const char* kAPI = "https://store.test/v1";
    static constexpr const char* kToken = "mwt_test";

    TempFolder folder;
    std::ostringstream out, err;
    std::istringstream in;
    FakeNetwork net;
    FakeClock clock;
    std::map<std::string, std::string> env = {{"MERROWICK_TOKEN", kToken},
                                              {"MERROWICK_API", kAPI},
                                              {"MERROWICK_CONFIG", folder.at("config/config.json")}};
    std::vector<std::string> opened;  // what the browser was handed
    Progress progress;                // disabled: the streams are not a terminal

    // The user's Ctrl+C, and the folder watcher theme dev gets; by default neither (dev polls).
    std::function<bool()> interrupted;
    std::function<std::unique_ptr<FolderWatcher>(const std::string&, std::string&)> watchFolder;

    Runtime runtime() {
        return Runtime{Console{out, err, in},
                       Environment::of(env),
                       [this] { return net.transport(); },
                       clock,
                       [this](const std::string& url) { opened.push_back(url); },
                       progress,
                       interrupted,
                       watchFolder};
    }

    // Runs the command words as the entry does; returns the exit status. out and err keep
    // what it printed (cleared first).
    int run(const Args& words) {
        out.str("");
        err.str("");
        Runtime rt = runtime();
        return runMain(words, rt);
    }

    // A theme answer: the record and the file list with each content's checksum.
    static std::string themeJson(const std::string& id, const std::string& name,
                                 const std::map<std::string, std::string>& files, const std::string& role = "unpublished",
                                 bool editable = true) {
        JsonWriter w;
        w.beginObject().key("theme").beginObject();
        w.key("id").string(id).key("name").string(name).key("role").string(role);
        w.key("license").string("custom").key("editable").boolean(editable);
        w.key("preview_url").string("https://shop.test/?preview=" + id).endObject();
        w.key("files").beginArray();
        for (const auto& [path, content] : files)
            w.beginObject().key("path").string(path).key("checksum").string(sha256Hex(content)).endObject();
        w.endArray().endObject();
        return w.take();
    }

    // A small valid theme's files.
    static std::map<std::string, std::string> smallTheme() {
        return {{"theme.json", R"({"name": "Small", "version": "1.0.0", "handle": "small"})"},
                {"layout/theme.twig", "<html>{{ content }}</html>"},
                {"config/settings_data.json", "{}"},
                {"assets/app.css", "body {}"},
                {"snippets/card.twig", "<div></div>"}};
    }

    // Writes files below the test folder's "theme" folder; returns that folder.
    std::string themeFolder(const std::map<std::string, std::string>& files, const std::string& name = "theme") {
        std::filesystem::create_directories(folder.at(name));
        for (const auto& [path, content] : files) folder.write(name + "/" + path, content);
        return folder.at(name);
    }
};

}  // namespace mw
