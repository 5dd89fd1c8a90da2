// Runs commands in-process, as the entry does, with everything they may touch replaced: the
// console by string streams, the store by a FakeNetwork, the clock by a FakeClock, the
// environment by a fixed set, the browser by a list of the addresses it was given.
//
//   TEST_F(CommandTest, PushSendsTheChange) {
//       net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
//       EXPECT_EQ(run({"theme", "push", "--path", themeFolder("theme", smallTheme())}), 0) << err.str();
//   }
#pragma once

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/runtime.h"
#include "fake_clock.h"
#include "fake_transport.h"
#include "folder_fixture.h"
#include "main/entry.h"
#include "theme_files.h"

namespace mw {

class CommandTest : public FolderTest {
protected:
    // The store the environment names: every command reaches net through it.
    static constexpr const char* kAPI = "https://store.test/v1";
    static constexpr const char* kToken = "mwt_test";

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

    // The store's answer for a theme with these files, in byte order of path, and its preview
    // address on the fake store's shop.
    static std::string themeJson(const std::string& id, const std::string& name,
                                 const std::map<std::string, std::string>& files, const std::string& role = "unpublished",
                                 bool editable = true) {
        return themeAnswer({id, name, role, "custom", "https://shop.test/?preview=" + id, editable,
                            {files.begin(), files.end()}});
    }
};

}  // namespace mw
