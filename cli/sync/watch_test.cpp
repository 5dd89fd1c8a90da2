// The watch loop's memory, pass by pass, without a folder, a store or a clock.
#include "sync/watch.h"

#include <gtest/gtest.h>

#include <set>

#include "scans.h"

namespace mw {
namespace {

using Paths = std::vector<std::string>;
using namespace std::chrono_literals;

// A watch and the time of its passes: each pass comes a second after the one before unless the
// test says otherwise.
struct Passes {
    Watch w;
    Clock::Instant now{};

    // Runs a pass in which the store refuses the uploads of these paths and leaves the changes
    // of `unanswered` without an answer; returns what was sent.
    pushPlan scanned(const Scan& next, std::set<std::string> refuse = {}, std::set<std::string> unanswered = {},
                     Duration after = 1s) {
        now += after;
        return w.pass(next, now, [&](const pushPlan& p) {
            Watch::Sent sent;
            for (const LocalFile& f : p.uploads) {
                if (refuse.count(f.Path)) sent.refused.push_back(f);
                if (unanswered.count(f.Path)) sent.unsentUploads.push_back(f);
            }
            for (const std::string& path : p.deletes)
                if (unanswered.count(path)) sent.unsentDeletes.push_back(path);
            return sent;
        });
    }
    pushPlan operator()(std::map<std::string, std::string> next, std::set<std::string> refuse = {},
                        std::set<std::string> unanswered = {}) {
        return scanned(scanOf(std::move(next)), std::move(refuse), std::move(unanswered));
    }
};

Paths uploads(const pushPlan& p) {
    Paths out;
    for (const LocalFile& f : p.uploads) out.push_back(f.Path);
    return out;
}

TEST(Watch, ChangesSinceTheLastPassThatChangedSomething) {
    const std::map<std::string, std::string> start = {{"theme.json", "t"},
                                                      {"layout/theme.twig", "l"},
                                                      {"templates/a.twig", "1"},
                                                      {"assets/old.css", "o"},
                                                      {"demo/x.json", "d"}};
    struct Case {
        const char* what;
        std::map<std::string, std::string> next;
        Paths uploads, deletes;
    } cases[] = {
        {"nothing changed", start, {}, {}},
        {"changed, new, removed; uploads in tier order",
         {{"theme.json", "t"}, {"layout/theme.twig", "l"}, {"templates/a.twig", "2"}, {"snippets/n.twig", "n"},
          {"demo/x.json", "d"}},
         {"snippets/n.twig", "templates/a.twig"},
         {"assets/old.css"}},
        {"required files are never deleted, demo files never touched",
         {{"templates/a.twig", "1"}, {"assets/old.css", "o"}, {"demo/y.json", "new demo"}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        Passes pass{Watch(scanOf(start).Files)};
        pushPlan p = pass(c.next);
        if (c.deletes.empty()) {
            EXPECT_EQ(uploads(p), c.uploads) << c.what;
            EXPECT_TRUE(p.deletes.empty()) << c.what;
        } else {
            EXPECT_TRUE(p.empty()) << c.what << ": a pass with a file just gone waits for it";
            p = pass(c.next);
            EXPECT_EQ(uploads(p), c.uploads) << c.what << ": what changed together goes together";
            EXPECT_EQ(p.deletes, c.deletes) << c.what << ": still gone a moment later";
        }
        p = pass(c.next);
        EXPECT_TRUE(p.empty()) << c.what << ": sent once, then remembered";
    }
}

TEST(Watch, AFileThatComesBackIsNeverDeleted) {
    Passes pass{Watch(scanOf({{"sections/a.twig", "a"}, {"sections/b.twig", "b"}}).Files)};
    // A branch switch: both files go, one comes back with other bytes, one as it was.
    EXPECT_TRUE(pass(std::map<std::string, std::string>{}).empty());
    EXPECT_EQ(pass.w.waiting(), (std::set<std::string>{"sections/a.twig", "sections/b.twig"}));
    pushPlan p = pass({{"sections/a.twig", "a2"}, {"sections/b.twig", "b"}}, {}, {});
    EXPECT_EQ(uploads(p), (Paths{"sections/a.twig"}));
    EXPECT_TRUE(p.deletes.empty());
    EXPECT_TRUE(pass.w.waiting().empty());

    // Gone for less than the settle time: still held.
    EXPECT_TRUE(pass.scanned(scanOf({{"sections/a.twig", "a2"}})).empty());
    EXPECT_TRUE(pass.scanned(scanOf({{"sections/a.twig", "a2"}}), {}, {}, kSettle / 2).empty());
    EXPECT_EQ(pass.scanned(scanOf({{"sections/a.twig", "a2"}}), {}, {}, kSettle / 2).deletes, (Paths{"sections/b.twig"}));
}

TEST(Watch, AFileStillBeingWrittenWaits) {
    Passes pass{Watch(scanOf({{"assets/a.css", "1"}}).Files)};
    EXPECT_TRUE(pass.scanned(scanOf({{"assets/a.css", "half"}, {"assets/new.css", "half"}},
                            {"assets/a.css", "assets/new.css"}))
                    .empty());
    EXPECT_EQ(pass.w.waiting(), (std::set<std::string>{"assets/a.css", "assets/new.css"}));
    EXPECT_EQ(uploads(pass({{"assets/a.css", "whole"}, {"assets/new.css", "whole"}})),
              (Paths{"assets/a.css", "assets/new.css"}));
    // One still being written waits while another goes; the store is believed to hold the old one.
    EXPECT_EQ(uploads(pass.scanned(scanOf({{"assets/a.css", "2"}, {"assets/new.css", "2 half"}}, {"assets/new.css"}))),
              (Paths{"assets/a.css"}));
    EXPECT_EQ(uploads(pass({{"assets/a.css", "2"}, {"assets/new.css", "2"}})), (Paths{"assets/new.css"}));
}

TEST(Watch, RefusedContentWaitsForNewContent) {
    Passes pass{Watch(scanOf({{"assets/a.css", "1"}}).Files)};

    // The pass sends a changed file and a new one; the store refuses both.
    pushPlan p = pass({{"assets/a.css", "2"}, {"assets/new.css", "n"}}, {"assets/a.css", "assets/new.css"});
    ASSERT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));

    // Same content again: nothing is sent.
    EXPECT_TRUE(pass({{"assets/a.css", "2"}, {"assets/new.css", "n"}}).empty());

    // The refused new file removed: no deletion for a file the store never took. Back to the
    // content the store holds: nothing to send either, and the refusals are forgotten.
    EXPECT_TRUE(pass({{"assets/a.css", "1"}}).empty());
    EXPECT_TRUE(pass({{"assets/a.css", "1"}}).empty());

    // Once the refusal is forgotten, the refused content is sent again when it comes back.
    EXPECT_EQ(uploads(pass({{"assets/a.css", "2"}, {"assets/new.css", "n"}})),
              (Paths{"assets/a.css", "assets/new.css"}));
}

TEST(Watch, ARefusedChangeKeepsTheStoresEntryInTheSnapshot) {
    Passes pass{Watch(scanOf({{"assets/a.css", "1"}, {"assets/b.css", "b"}}).Files)};
    pass({{"assets/a.css", "2"}, {"assets/b.css", "b2"}}, {"assets/a.css"});  // a refused, b went through

    // a is compared with what the store holds ("1"), b with what was sent ("b2").
    EXPECT_EQ(uploads(pass({{"assets/a.css", "3"}, {"assets/b.css", "b2"}})), (Paths{"assets/a.css"}));
    EXPECT_TRUE(pass({{"assets/a.css", "3"}, {"assets/b.css", "b2"}}).empty());
}

TEST(Watch, ChangesThatGotNoAnswerAreSentAgain) {
    Passes pass{Watch(scanOf({{"assets/a.css", "1"}, {"assets/gone.css", "g"}}).Files)};
    const std::map<std::string, std::string> now = {{"assets/a.css", "2"}, {"assets/new.css", "n"}};
    // A file just gone holds the pass back a moment; then nothing is answered.
    EXPECT_TRUE(pass(now).empty());
    pushPlan p = pass(now, {}, {"assets/a.css", "assets/new.css", "assets/gone.css"});
    ASSERT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));
    ASSERT_EQ(p.deletes, (Paths{"assets/gone.css"}));

    // Unlike a refusal, the same content goes again, and so does the deletion.
    p = pass(now, {}, {"assets/new.css"});
    EXPECT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));
    EXPECT_EQ(p.deletes, (Paths{"assets/gone.css"}));
    // What went through is remembered; what did not goes again, with its newest content.
    p = pass({{"assets/a.css", "2"}, {"assets/new.css", "n2"}});
    EXPECT_EQ(uploads(p), (Paths{"assets/new.css"}));
    EXPECT_TRUE(p.deletes.empty());
    EXPECT_TRUE(pass({{"assets/a.css", "2"}, {"assets/new.css", "n2"}}).empty());
}

}  // namespace
}  // namespace mw
