/*
 * Covers the change plan from sorting to execution. The order and diff tests work on scans and
 * remote lists built in memory, with made-up checksums, and look only at the resulting paths. The
 * apply tests run a plan through a real client on a scripted network and compare the printed
 * lines, the error and the requests that were sent.
 */
#include "commands/plan.h"

#include <gtest/gtest.h>

#include <sstream>

#include "commands/apply.h"
#include "fake_transport.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace mw {
namespace {

// Every entry points below /nonexistent and has size 1: diff decides by path and checksum, so no
// content is needed.
Scan scanOf(std::initializer_list<std::pair<std::string, std::string>> files) {
    Scan s;
    for (const auto& [path, sum] : files) s.Files[path] = LocalFile{path, "/nonexistent/" + path, 1, sum};
    return s;
}

std::vector<std::string> paths(const std::vector<LocalFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.Path);
    return out;
}

using Paths = std::vector<std::string>;

TEST(Order, RanksThenBytes) {
    EXPECT_EQ(order("assets/app.js"), "1assets/app.js");
    // Files outside the ranked folders share the digit 9, and folder names are matched exactly, so
    // "Assets" with a capital gets no rank of its own.
    EXPECT_EQ(order("theme.json"), "9theme.json");
    EXPECT_EQ(order("demo/x"), "9demo/x");
    EXPECT_EQ(order("Assets/x"), "9Assets/x");
    Scan s = scanOf({{"theme.json", "a"}, {"templates/index.twig", "a"}, {"sections/header.twig", "a"},
                     {"assets/z.png", "a"}, {"assets/ba.css", "a"}, {"assets/b.css", "a"}, {"locales/en.json", "a"},
                     {"config/x.json", "a"}, {"snippets/s.twig", "a"}, {"blocks/b.twig", "a"},
                     {"layout/theme.twig", "a"}, {"demo/assets/p.jpg", "a"}});
    // Within one rank the bytes decide: "." sorts before "a", so b.css comes before ba.css. The
    // file under demo/ is in the scan but not in the plan.
    EXPECT_EQ(paths(diff(s, {}, {}, Deletions::Allowed).uploads),
              (Paths{"assets/b.css", "assets/ba.css", "assets/z.png", "locales/en.json", "config/x.json",
                     "snippets/s.twig", "blocks/b.twig", "sections/header.twig", "layout/theme.twig",
                     "templates/index.twig", "theme.json"}));
}

TEST(Diff, UploadsDeletesAndTheirExceptions) {
    Scan s = scanOf({{"assets/same.css", "1"}, {"assets/changed.css", "new"}, {"assets/new.css", "x"},
                     {"config/settings_data.json", "local"}, {"demo/a.json", "x"}, {"assets/case.css", "abc"}});
    std::vector<RemoteFile> remote = {
        {"assets/same.css", "1"},           {"assets/changed.css", "old"}, {"config/settings_data.json", "remote"},
        {"assets/gone.css", "g"},           {"theme.json", "t"},           {"layout/theme.twig", "l"},
        {"demo/old.json", "d"},             {"demo/a.json", "other"},      {"assets/case.css", "ABC"},
        {"snippets/gone.twig", "g"},
    };
    pushPlan p = diff(s, remote, {}, Deletions::Allowed);
    // case.css is uploaded because "abc" and "ABC" count as different checksums. The settings file
    // differs too, but is held back as long as no glob names it.
    EXPECT_EQ(paths(p.uploads), (Paths{"assets/case.css", "assets/changed.css", "assets/new.css"}));
    // theme.json, layout/theme.twig and demo/old.json are also absent from the folder, yet none of
    // them is planned for deletion. The two that remain keep the order of the remote list.
    EXPECT_EQ(p.deletes, (Paths{"assets/gone.css", "snippets/gone.twig"}));
    EXPECT_TRUE(diff(s, remote, {}, Deletions::Kept).deletes.empty());

    // An explicit glob overwrites the store's settings; without one the store keeps them.
    pushPlan settings = diff(s, remote, {"config/*"}, Deletions::Allowed);
    // The glob narrows the plan as well, so the changed and new files under assets/ drop out.
    EXPECT_EQ(paths(settings.uploads), (Paths{"config/settings_data.json"}));
    EXPECT_TRUE(settings.deletes.empty());
    // A settings file the store lacks is uploaded like any new file.
    EXPECT_EQ(paths(diff(scanOf({{"config/settings_data.json", "x"}}), {}, {}, Deletions::Allowed).uploads),
              (Paths{"config/settings_data.json"}));
}

TEST(Diff, GlobsNarrowBothSides) {
    Scan s = scanOf({{"sections/a.twig", "1"}, {"assets/a.css", "1"}});
    std::vector<RemoteFile> remote = {{"sections/old.twig", "x"}, {"assets/old.css", "x"}};
    // A bare folder name covers everything below it, on the upload side and on the delete side.
    pushPlan p = diff(s, remote, {"sections"}, Deletions::Allowed);
    EXPECT_EQ(paths(p.uploads), (Paths{"sections/a.twig"}));
    EXPECT_EQ(p.deletes, (Paths{"sections/old.twig"}));
}

// Members are built in the order they are declared: the streams must precede the console that
// refers to them, and the network must precede the client that takes its transport.
struct ApplyTest : ::testing::Test {
    std::ostringstream out, err;
    std::istringstream in;
    Console io{out, err, in};
    FakeNetwork net;
    std::unique_ptr<Client> client = newClient("http://h/v1", "mwt_x", net.transport());
};

TEST_F(ApplyTest, RefusalsAreReportedTogether) {
    pushPlan p;
    // The first two uploads point at a file that exists in the source tree and can be sent; the
    // third cannot be opened, so it fails without a request.
    p.uploads = {LocalFile{"assets/a.css", MERROWICK_SOURCE_DIR "/CMakeLists.txt", 1, "x"},
                 LocalFile{"assets/b.css", MERROWICK_SOURCE_DIR "/CMakeLists.txt", 1, "x"},
                 LocalFile{"assets/c.css", "/nonexistent/c.css", 1, "x"}};
    p.deletes = {"snippets/old.twig"};
    net.on("PUT", "/files/assets/a.css", 200, "");
    net.on("PUT", "/files/assets/b.css", 422, R"({"error": "M", "path": "assets/b.css"})");
    net.on("DELETE", "/files/snippets/old.twig", 204, "");
    try {
        apply(*client, "7", p, Report::EachChange, io);
        FAIL() << "no error";
    } catch (const Error& e) {
        // Four changes are three uploads and one delete; the two that fail are b.css, refused with
        // 422, and c.css, which cannot be read. The delete still runs after them.
        EXPECT_STREQ(e.what(), "2 of 4 changes were refused");
    }
    EXPECT_EQ(out.str(), "  \xE2\x9C\x93 assets/a.css\n  \xE2\x9C\x97 snippets/old.twig (deleted)\n");
    std::string unreadable;  // the system's own words for the missing file
    try {
        readFile("/nonexistent/c.css");
    } catch (const FileError& e) {
        unreadable = e.what();
    }
    // Only the start is fixed, since the words after it come from the system.
    EXPECT_EQ(unreadable.rfind("open /nonexistent/c.css: ", 0), 0u) << unreadable;
    EXPECT_EQ(err.str(), "  ! assets/b.css: M\n  ! assets/c.css: " + unreadable + "\n");
    EXPECT_EQ(net.lines(), (Paths{"PUT /v1/themes/7/files/assets/a.css", "PUT /v1/themes/7/files/assets/b.css",
                                  "DELETE /v1/themes/7/files/snippets/old.twig"}));
}

TEST_F(ApplyTest, QuietRunPrintsOnlyTheSummary) {
    pushPlan p;
    p.deletes = {"a/b"};
    // A delete answered with 200 counts as done, just like the 204 in the test above.
    net.on("DELETE", "/files/a/b", 200, "");
    apply(*client, "7", p, Report::SummaryOnly, io);
    // An empty plan is no error: it sends nothing and still prints its summary.
    apply(*client, "7", pushPlan{}, Report::EachChange, io);
    EXPECT_EQ(out.str(), "Pushed 0 files, deleted 1.\nPushed 0 files, deleted 0.\n");
    std::ostringstream listing;
    // The plan still holds the delete of a/b, so the listing shows one change of each kind,
    // uploads first.
    p.uploads = {LocalFile{"x/y", "", 0, ""}};
    p.print(listing);
    EXPECT_EQ(listing.str(), "  upload x/y\n  delete a/b\n1 to upload, 1 to delete.\n");
}

}  // namespace
}  // namespace mw
