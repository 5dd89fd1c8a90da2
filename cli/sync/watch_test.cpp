// The watch loop's memory, pass by pass, without a folder, a store or a clock.
#include "sync/watch.h"

#include <gtest/gtest.h>

#include <set>

namespace mw {
namespace {

using Paths = std::vector<std::string>;

Scan scanOf(std::map<std::string, std::string> sums) {
    Scan s;
    for (const auto& [path, sum] : sums) s.Files[path] = LocalFile{path, "/x/" + path, 1, sum};
    return s;
}

// Runs a pass in which the store refuses the uploads of these paths; returns what was sent.
// Paths in unanswered get no answer at all.
pushPlan passOf(Watch& w, std::map<std::string, std::string> next, std::set<std::string> refuse = {},
                std::set<std::string> unanswered = {}) {
    return w.pass(scanOf(std::move(next)), [&](const pushPlan& p) {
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
        Watch w(scanOf(start).Files);
        pushPlan p = passOf(w, c.next);
        EXPECT_EQ(uploads(p), c.uploads) << c.what;
        EXPECT_EQ(p.deletes, c.deletes) << c.what;
        EXPECT_TRUE(passOf(w, c.next).empty()) << c.what << ": sent once, then remembered";
    }
}

TEST(Watch, RefusedContentWaitsForNewContent) {
    Watch w(scanOf({{"assets/a.css", "1"}}).Files);

    // The pass sends a changed file and a new one; the store refuses both.
    pushPlan p = passOf(w, {{"assets/a.css", "2"}, {"assets/new.css", "n"}}, {"assets/a.css", "assets/new.css"});
    ASSERT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));

    // Same content again: nothing is sent.
    EXPECT_TRUE(passOf(w, {{"assets/a.css", "2"}, {"assets/new.css", "n"}}).empty());

    // The refused new file removed: no deletion for a file the store never took. Back to the
    // content the store holds: nothing to send either, and the refusals are forgotten.
    EXPECT_TRUE(passOf(w, {{"assets/a.css", "1"}}).empty());

    // Once the refusal is forgotten, the refused content is sent again when it comes back.
    EXPECT_EQ(uploads(passOf(w, {{"assets/a.css", "2"}, {"assets/new.css", "n"}})),
              (Paths{"assets/a.css", "assets/new.css"}));
}

TEST(Watch, ARefusedChangeKeepsTheStoresEntryInTheSnapshot) {
    Watch w(scanOf({{"assets/a.css", "1"}, {"assets/b.css", "b"}}).Files);
    passOf(w, {{"assets/a.css", "2"}, {"assets/b.css", "b2"}}, {"assets/a.css"});  // a refused, b went through

    // a is compared with what the store holds ("1"), b with what was sent ("b2").
    EXPECT_EQ(uploads(passOf(w, {{"assets/a.css", "3"}, {"assets/b.css", "b2"}})), (Paths{"assets/a.css"}));
    EXPECT_TRUE(passOf(w, {{"assets/a.css", "3"}, {"assets/b.css", "b2"}}).empty());
}

TEST(Watch, ChangesThatGotNoAnswerAreSentAgain) {
    Watch w(scanOf({{"assets/a.css", "1"}, {"assets/gone.css", "g"}}).Files);
    const std::map<std::string, std::string> now = {{"assets/a.css", "2"}, {"assets/new.css", "n"}};
    pushPlan p = passOf(w, now, {}, {"assets/a.css", "assets/new.css", "assets/gone.css"});
    ASSERT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));

    // Unlike a refusal, the same content goes again, and so does the deletion.
    p = passOf(w, now, {}, {"assets/new.css"});
    EXPECT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));
    EXPECT_EQ(p.deletes, (Paths{"assets/gone.css"}));
    // What went through is remembered; what did not goes again, with its newest content.
    p = passOf(w, {{"assets/a.css", "2"}, {"assets/new.css", "n2"}});
    EXPECT_EQ(uploads(p), (Paths{"assets/new.css"}));
    EXPECT_TRUE(p.deletes.empty());
    EXPECT_TRUE(passOf(w, {{"assets/a.css", "2"}, {"assets/new.css", "n2"}}).empty());
}

}  // namespace
}  // namespace mw
