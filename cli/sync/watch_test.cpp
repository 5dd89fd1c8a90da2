// The watch loop's memory, pass by pass, without a folder, a store or a clock.
#include "sync/watch.h"

#include <gtest/gtest.h>

namespace mw {
namespace {

using Paths = std::vector<std::string>;

Scan scanOf(std::map<std::string, std::string> sums) {
    Scan s;
    for (const auto& [path, sum] : sums) s.Files[path] = LocalFile{path, "/x/" + path, 1, sum};
    return s;
}

Paths uploads(const pushPlan& p) {
    Paths out;
    for (const LocalFile& f : p.uploads) out.push_back(f.Path);
    return out;
}

TEST(Watch, ChangesSinceTheLastPassThatChangedSomething) {
    Watch w(scanOf({{"theme.json", "t"}, {"layout/theme.twig", "l"}, {"templates/a.twig", "1"},
                    {"assets/old.css", "o"}, {"demo/x.json", "d"}})
                .Files);
    struct Case {
        const char* what;
        std::map<std::string, std::string> next;
        Paths uploads, deletes;
    } cases[] = {
        {"nothing changed", {{"theme.json", "t"}, {"layout/theme.twig", "l"}, {"templates/a.twig", "1"},
                             {"assets/old.css", "o"}, {"demo/x.json", "d"}}, {}, {}},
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
        pushPlan p = w.changes(scanOf(c.next));
        EXPECT_EQ(uploads(p), c.uploads) << c.what;
        EXPECT_EQ(p.deletes, c.deletes) << c.what;
    }
}

TEST(Watch, RefusedContentWaitsForNewContent) {
    Watch w(scanOf({{"assets/a.css", "1"}}).Files);

    // The pass sends a changed file and a new one; the store refuses both.
    Scan next = scanOf({{"assets/a.css", "2"}, {"assets/new.css", "n"}});
    pushPlan p = w.changes(next);
    ASSERT_EQ(uploads(p), (Paths{"assets/a.css", "assets/new.css"}));
    w.forgetStaleRefusals(next);
    w.settle(next, p.uploads);

    // Same content again: nothing is sent.
    next = scanOf({{"assets/a.css", "2"}, {"assets/new.css", "n"}});
    EXPECT_TRUE(w.changes(next).empty());

    // The refused new file removed: no deletion for a file the store never took. Back to the
    // content the store holds: nothing to send either.
    next = scanOf({{"assets/a.css", "1"}});
    EXPECT_TRUE(w.changes(next).empty());
    w.forgetStaleRefusals(next);

    // Once the refusal is forgotten, the refused content is sent again when it comes back.
    next = scanOf({{"assets/a.css", "2"}, {"assets/new.css", "n"}});
    EXPECT_EQ(uploads(w.changes(next)), (Paths{"assets/a.css", "assets/new.css"}));
}

TEST(Watch, ARefusedChangeKeepsTheStoresEntryInTheSnapshot) {
    Watch w(scanOf({{"assets/a.css", "1"}, {"assets/b.css", "b"}}).Files);
    Scan next = scanOf({{"assets/a.css", "2"}, {"assets/b.css", "b2"}});
    pushPlan p = w.changes(next);
    w.forgetStaleRefusals(next);
    w.settle(next, {p.uploads[0]});  // a refused, b went through

    // a is compared with what the store holds ("1"), b with what was sent ("b2").
    EXPECT_EQ(uploads(w.changes(scanOf({{"assets/a.css", "3"}, {"assets/b.css", "b2"}}))), (Paths{"assets/a.css"}));
    EXPECT_TRUE(w.changes(scanOf({{"assets/a.css", "2"}, {"assets/b.css", "b2"}})).empty());
}

}  // namespace
}  // namespace mw
