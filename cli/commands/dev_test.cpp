// theme dev in-process: the start, then passes driven by a clock that moves only when the loop
// sleeps; the folder is changed between passes from the clock's sleep.
#include "commands/dev.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "command_fixture.h"
#include "live/live_preview.h"
#include "sync/state.h"
#include "sync/watch.h"

namespace mw {
namespace {

using ::testing::ElementsAre;

// Fixture that runs the real command against a fake network and a fake clock, so the watch loop
// advances only as the steps let it.
class DevTest : public CommandTest {
protected:
    // Runs theme dev looking for changes every 2 s; before the look at 2n s the n-th step
    // changes the folder, and the loop stops after the last.
    int watch(const std::string& dir, std::vector<std::function<void()>> steps, Args extra = {}) {
        // Counts the steps already run. It lives outside the hook because the loop sleeps many
        // times, and shorter sleeps must not run a step twice.
        size_t done = 0;
        clock.onSleep = [&, steps](size_t) {
            // Whole 2 s periods gone by decide how many steps are due. A sleep that ends at 3 s
            // gives 1, so nothing new runs; one that passes several periods runs each missed step
            // in order.
            for (size_t due = size_t(clock.elapsed / std::chrono::seconds(2)); done < due;) {
                // The stop comes one period after the last step, so the pass that follows that
                // step is complete. With one step, it runs at 2 s and the loop ends at 4 s; with
                // none, the loop ends at 2 s.
                if (done == steps.size()) throw StopLoop{};
                steps[done++]();
            }
        };
        try {
            Args words = {"theme", "dev", "--path", dir, "--theme", "7", "--interval", "2s"};
            words.insert(words.end(), extra.begin(), extra.end());
            // Reached as a normal return only when the command ends by itself, for example with
            // status 1 for an error before the loop.
            return run(words);
        } catch (const StopLoop&) {
            return -1;  // the loop was running
        }
    }
};

// The folder differs from the store in one file, so the start uploads just that one. The steps
// then cover a new file, a refused file with a deletion in the same pass, and a rewrite without a
// change.
TEST_F(DevTest, StartSyncBannerThenOneStampedLinePerChange) {
    auto local = smallTheme();
    local["assets/app.css"] = "changed before the start";
    std::string dir = themeFolder("theme", local);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    net.on("PUT", "", 200, "");
    net.on("DELETE", "", 204, "");
    // The broad PUT answer above accepts the other uploads; this one makes the store refuse a
    // single path, which must be reported without ending the loop.
    net.on("PUT", "/files/snippets/bad.twig", 422, R"({"error": "does not parse"})");

    int status = watch(dir, {
                                [&] { folder.write("theme/snippets/new.twig", "new"); },
                                [&] {
                                    folder.write("theme/snippets/bad.twig", "{{");
                                    std::filesystem::remove(folder.at("theme/snippets/new.twig"));
                                },
                                [&] { folder.write("theme/snippets/bad.twig", "{{"); },  // the same bytes: not sent
                            });
    EXPECT_EQ(status, -1) << err.str();
    EXPECT_EQ(out.str(),
              "Syncing 1 changed files first\xE2\x80\xA6\n"
              "Pushed 1 files, deleted 0.\n"
              "Watching " + dir + " \xE2\x86\x92 \"Draft\"\n"
              "Preview: https://shop.test/?preview=7\n"
              "Press Ctrl+C to stop.\n"
              "12:34:56  \xE2\x9C\x93 snippets/new.twig\n"
              "12:34:56  ! snippets/bad.twig: does not parse\n"
              "12:34:56  \xE2\x9C\x97 snippets/new.twig\n");
    // Five requests for the whole run: the third step adds none, because the refused bytes count
    // as sent until they change. In the second pass the upload goes before the deletion, though
    // the file was gone by then.
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/7", "PUT /v1/themes/7/files/assets/app.css",
                                         "PUT /v1/themes/7/files/snippets/new.twig",
                                         "PUT /v1/themes/7/files/snippets/bad.twig",
                                         "DELETE /v1/themes/7/files/snippets/new.twig"));
    // The folder is looked at every interval, and a file gone is looked for again a moment later.
    EXPECT_EQ(clock.sleeps[0], std::chrono::seconds(2));
    // The first two sleeps lead to the looks at 2 s and 4 s. The second look misses new.twig, so
    // the third sleep is the short wait before the deletion is believed.
    EXPECT_EQ(clock.sleeps[2], kSettle);
}

// An error text from the store is printed on the user's terminal, so control characters in it must
// arrive as visible text.
TEST_F(DevTest, TheStoresWordsReachTheTerminalEscaped) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    net.on("PUT", "", 422, R"({"error": "line 1\u001b[2J: bad"})");
    EXPECT_EQ(watch(dir, {[&] { folder.write("theme/snippets/new.twig", "new"); }}), -1);
    EXPECT_THAT(out.str(), ::testing::EndsWith("12:34:56  ! snippets/new.twig: line 1\\x1b[2J: bad\n"));
}

// A deletion is repeated when its answer is lost, so the repeat can meet a file that is already
// gone. The 404 must then count as success, or the deletion would stay pending.
TEST_F(DevTest, ADeletionThatWentThroughUnansweredIsDoneWhenItsRetryFindsNothing) {
    std::string dir = themeFolder("theme", smallTheme());
    bool answered = false;
    // A handler is used because the answer to the same DELETE depends on whether it was asked
    // before.
    net.handler = [&](const FakeNetwork::Sent& s) -> HttpResponse {
        if (s.request.method == "GET") return answer(200, themeJson("7", "Draft", smallTheme()));
        // The store deletes the file, and its answer is lost; asked again, it has no such file.
        if (!answered) {
            answered = true;
            // The method and address in front of the cause are dropped in the output, which shows
            // only "connection reset by peer".
            throw TransportError("Delete \"" + s.request.url + "\": connection reset by peer");
        }
        return answer(404, R"({"error": "no such file in this theme"})");
    };
    // The two empty steps only keep the clock going, so that the retry falls within the run before
    // the loop stops at 8 s.
    int status = watch(dir, {
                                [&] { std::filesystem::remove(folder.at("theme/sections/hero.twig")); },
                                [] {},
                                [] {},
                            });
    EXPECT_EQ(status, -1) << err.str();
    // The deletion is reported once, at the retry, and before the line that says the store is
    // back.
    EXPECT_THAT(out.str(), ::testing::EndsWith("Press Ctrl+C to stop.\n"
                                               "12:34:56  ! store unreachable: connection reset by peer - will retry\n"
                                               "12:34:56  \xE2\x9C\x97 sections/hero.twig\n"
                                               "12:34:56  store reachable again\n"));
}

// Changes that got no answer stay pending through an outage, are retried at growing intervals and
// go out with the file's content at the time of the retry.
TEST_F(DevTest, WhatGotNoAnswerIsSentWhenTheStoreAnswersAgain) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    // The steps move this on while the handler reads it, so a change takes effect with the next
    // request.
    enum { Down, Gateway, Up } store = Down;
    net.handler = [&](const FakeNetwork::Sent& s) -> HttpResponse {
        // The theme itself can be read in every state; otherwise the command would fail at its
        // start and never reach the loop.
        if (s.request.method == "GET") return answer(200, themeJson("7", "Draft", smallTheme()));
        if (store == Down) throw TransportError("Put \"" + s.request.url + "\": connection refused");
        // A 502 comes from something in front of the store, so it counts as no answer: the change
        // stays pending and no second "unreachable" line appears.
        if (store == Gateway) return answer(502, R"({"error": "bad gateway"})");
        // A 422 is the store's own answer about one file, so it is reported and not retried. The
        // body is the same for 200, where it has no effect.
        return answer(s.request.method == "PUT" && s.line.find("bad") != std::string::npos ? 422 : 200,
                      R"({"error": "does not parse"})");
    };
    // The folder is looked at every 2 s; after the first failure the store is tried again 1, 2,
    // 4 ... s later, and nothing is sent in between.
    int status = watch(dir, {
                                [&] {  // t=2: the upload and the deletion get no answer
                                    folder.write("theme/snippets/new.twig", "new");
                                    std::filesystem::remove(folder.at("theme/sections/hero.twig"));
                                },
                                [&] { store = Gateway; },  // t=3 and t=5: tried again, no answer
                                [&] { folder.write("theme/snippets/new.twig", "newer"); },
                                [&] { store = Up; },  // t=9: tried again, and through
                                [&] { folder.write("theme/snippets/bad.twig", "{{"); },  // refusals as ever
                            });
    EXPECT_EQ(status, -1) << err.str();
    // The failed retries at 3 s and 5 s print nothing, so a long outage gives one line at its
    // start and one at its end.
    EXPECT_THAT(out.str(), ::testing::EndsWith("Press Ctrl+C to stop.\n"
                                               "12:34:56  ! store unreachable: connection refused - will retry\n"
                                               "12:34:56  \xE2\x9C\x93 snippets/new.twig\n"
                                               "12:34:56  \xE2\x9C\x97 sections/hero.twig\n"
                                               "12:34:56  store reachable again\n"
                                               "12:34:56  ! snippets/bad.twig: does not parse\n"));
    // The body is kept with each request line, because only the body tells an upload of the old
    // content from one of the new.
    std::vector<std::string> changes;
    for (const FakeNetwork::Sent& s : net.sent)
        if (s.request.method != "GET") changes.push_back(s.line + " " + s.body);
    // The first four pairs belong to 2, 3, 5 and 9 s, the waits being 1, 2 and 4 s. The file was
    // rewritten at 6 s, so only the fourth upload carries "newer", and the rewrite itself sends
    // nothing early. The last upload belongs to 10 s.
    EXPECT_THAT(changes, ElementsAre("PUT /v1/themes/7/files/snippets/new.twig new",
                                     "DELETE /v1/themes/7/files/sections/hero.twig ",
                                     "PUT /v1/themes/7/files/snippets/new.twig new",
                                     "DELETE /v1/themes/7/files/sections/hero.twig ",
                                     "PUT /v1/themes/7/files/snippets/new.twig new",
                                     "DELETE /v1/themes/7/files/sections/hero.twig ",
                                     "PUT /v1/themes/7/files/snippets/new.twig newer",
                                     "DELETE /v1/themes/7/files/sections/hero.twig ",
                                     "PUT /v1/themes/7/files/snippets/bad.twig {{"));
}

// When only the store's copy has changed since the last sync, the start must not overwrite it with
// the folder's older one. A later save in the folder is a clear wish to send it.
TEST_F(DevTest, TheStartLeavesWhatTheStoreChangedUntilItIsSavedAgain) {
    // Keeps the sync record inside the test's folder; both variables are set because the cache
    // location depends on the platform.
    env["XDG_CACHE_HOME"] = env["LocalAppData"] = folder.at("cache");
    auto remote = smallTheme();
    remote["sections/hero.twig"] = "edited in the store";
    std::string dir = themeFolder("theme", smallTheme());
    Agreed agreed;
    // The record matches the folder exactly, so the difference in hero.twig can only come from the
    // store's side.
    for (const auto& [path, content] : smallTheme()) agreed[path] = sha256Hex(content);
    // Saved under the same folder, address and theme that the command will use, or it would find
    // no record and could not tell which side changed.
    SyncState(Environment::of(env), dir, kAPI, "7").save(agreed);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", remote));
    net.on("PUT", "", 200, "");

    // The empty first step gives the loop a full pass in which the unsaved file must stay unsent;
    // the save comes at 4 s.
    int status = watch(dir, {[] {}, [&] { folder.write("theme/sections/hero.twig", "saved again"); }});
    EXPECT_EQ(status, -1) << err.str();
    EXPECT_EQ(err.str(), "sections/hero.twig: changed in the store since this folder last synced - sent when you "
                         "save it again\n");
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/7", "PUT /v1/themes/7/files/sections/hero.twig"));
    EXPECT_THAT(out.str(), ::testing::EndsWith("12:34:56  \xE2\x9C\x93 sections/hero.twig\n"));
    // The record learns what the pass sent.
    EXPECT_EQ(SyncState(Environment::of(env), dir, kAPI, "7").load().value()["sections/hero.twig"],
              sha256Hex("saved again"));
}

// A missing watcher is no error: the loop falls back to looking at the folder at each interval,
// and the user is told why.
TEST_F(DevTest, WithoutFileEventsItSaysSoAndLooksEveryInterval) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    net.on("PUT", "", 200, "");
    // A null watcher with a reason stands for a folder that offers no events; the reason appears
    // in the note word for word.
    watchFolder = [](const std::string&, std::string& why) -> std::unique_ptr<FolderWatcher> {
        why = "the folder is on a network share";
        return nullptr;
    };
    EXPECT_EQ(watch(dir, {[&] { folder.write("theme/snippets/new.twig", "new"); }}), -1);
    EXPECT_EQ(err.str(), "Note: no file events here (the folder is on a network share) - looking for changes every 2s\n");
    EXPECT_THAT(out.str(), ::testing::EndsWith("12:34:56  \xE2\x9C\x93 snippets/new.twig\n"));
}

TEST_F(DevTest, TheLivePreviewIsAnnouncedAndOpened) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    EXPECT_EQ(watch(dir, {}, {"--live", "--open"}), -1) << err.str();
    ASSERT_EQ(opened.size(), 1u);
    // Refers into the list of opened addresses, so it must not be used after the list is cleared
    // below.
    const std::string& address = opened[0];
    EXPECT_THAT(address, ::testing::StartsWith("http://127.0.0.1:"));
    EXPECT_THAT(address, ::testing::EndsWith("/"));
    // The live address is printed after the store's preview and must be the very one that was
    // opened, since its port is not fixed in the test.
    EXPECT_THAT(out.str(), ::testing::EndsWith("Preview: https://shop.test/?preview=7\nLive preview: " + address +
                                               "\nPress Ctrl+C to stop.\n"));

    // Without --live, --open opens the store's own preview.
    opened.clear();
    EXPECT_EQ(watch(dir, {}, {"--open"}), -1) << err.str();
    EXPECT_EQ(opened, std::vector<std::string>{"https://shop.test/?preview=7"});
}

// The changed file would be uploaded at the start, so the absence of a PUT shows that the port is
// claimed before the first upload.
TEST_F(DevTest, ALivePortInUseEndsTheCommandBeforeAnythingIsSent) {
    auto local = smallTheme();
    local["assets/app.css"] = "changed before the start";
    std::string dir = themeFolder("theme", local);
    net.on("GET", "/themes/7", 200, themeJson("7", "Draft", smallTheme()));
    LivePreview other("https://shop.test/", kDefaultLivePort, false, [this] { return net.transport(); });
    // The port is read back rather than assumed, and the preview stays in scope so that the port
    // is still taken while the command runs.
    std::string port = std::to_string(other.port());
    EXPECT_EQ(watch(dir, {}, {"--live", "--port", port}), 1);
    EXPECT_EQ(err.str(), "Error: port " + port + " on 127.0.0.1 is in use - choose another with --port\n");
    EXPECT_THAT(net.lines(), ElementsAre("GET /v1/themes/7"));
}

TEST_F(DevTest, TheLiveThemeIsWatchedWithAWarningAndAReadOnlyOneNotAtAll) {
    std::string dir = themeFolder("theme", smallTheme());
    net.on("GET", "/themes/7", 200, themeJson("7", "Live", smallTheme(), "published"));
    EXPECT_EQ(watch(dir, {}), -1);
    EXPECT_EQ(err.str(),
              "Warning: \"Live\" is the LIVE theme - every save is visible to customers. Use a draft: merrowick theme "
              "push --new\n");
    EXPECT_EQ(out.str().rfind("Watching ", 0), 0u) << "nothing to sync: the banner comes first";

    // The last argument makes the theme read-only. The run goes without the step helper, because
    // the command has to end before its first sleep.
    net.on("GET", "/themes/8", 200, themeJson("8", "Bought", {}, "unpublished", false));
    EXPECT_EQ(run({"theme", "dev", "--path", dir, "--theme", "8"}), 1);
    EXPECT_EQ(err.str(), "Error: \"Bought\" is read-only in this store (licence: custom)\n");
}

}  // namespace
}  // namespace mw
