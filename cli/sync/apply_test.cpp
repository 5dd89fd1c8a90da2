// Carrying out a plan: what reaches the store in which order, what is printed, and that many
// requests at once change neither.
#include "sync/apply.h"

#include <gmock/gmock.h>

#include <sstream>

#include "fake_clock.h"
#include "fake_transport.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "temp_folder.h"

namespace mw {
namespace {

using Paths = std::vector<std::string>;

// Each test gets a fresh fixture, so output and recorded requests start empty. Members are built
// in the order they stand: io needs the three streams and client needs the transport of net, so
// those must stay declared above their users.
struct ApplyTest : ::testing::Test {
    std::ostringstream out, err;
    std::istringstream in;
    Console io{out, err, in};
    Progress progress;  // disabled
    FakeNetwork net;
    std::unique_ptr<Client> client = newClient("http://h/v1", "mwt_x", net.transport());
};

// Four changes with one job, so the requests have a fixed order: a.css goes through, b.css gets a
// 422, c.css can't be read and the deletion goes through. That makes 2 of 4 refused, and the
// deletion shows that a failed upload doesn't hold up what follows.
TEST_F(ApplyTest, RefusalsAreReportedTogether) {
    pushPlan p;
    // The first two entries borrow a file that exists in the source tree, since an upload needs
    // something to read. The third names none, so it fails before a request is made.
    p.uploads = {LocalFile{"assets/a.css", MERROWICK_SOURCE_DIR "/CMakeLists.txt", 1, "x"},
                 LocalFile{"assets/b.css", MERROWICK_SOURCE_DIR "/CMakeLists.txt", 1, "x"},
                 LocalFile{"assets/c.css", "/nonexistent/c.css", 1, "x"}};
    p.deletes = {"snippets/old.twig"};
    net.on("PUT", "/files/assets/a.css", 200, "");
    net.on("PUT", "/files/assets/b.css", 422, R"({"error": "M", "path": "assets/b.css"})");
    net.on("DELETE", "/files/snippets/old.twig", 204, "");
    try {
        apply(*client, "7", p, 1, Report::EachChange, io, progress);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "2 of 4 changes were refused");
    }
    // Changes that went through are on out and the refusals on err. With a refusal in the run the
    // "Pushed" line is absent.
    EXPECT_EQ(out.str(), "  \xE2\x9C\x93 assets/a.css\n  \xE2\x9C\x97 snippets/old.twig (deleted)\n");
    // The wording after the path depends on the platform, so the expected text comes from making
    // readFile fail on the same path.
    std::string unreadable;  // the system's own words for the missing file
    try {
        readFile("/nonexistent/c.css");
    } catch (const FileError& e) {
        unreadable = e.what();
    }
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(unreadable.rfind("open /nonexistent/c.css: ", 0), 0u) << unreadable;
    EXPECT_EQ(err.str(), "  ! assets/b.css: M\n  ! assets/c.css: " + unreadable + "\n");
    // Three requests for four changes: the unreadable c.css never reached the network.
    EXPECT_EQ(net.lines(), (Paths{"PUT /v1/themes/7/files/assets/a.css", "PUT /v1/themes/7/files/assets/b.css",
                                  "DELETE /v1/themes/7/files/snippets/old.twig"}));
}

// Both runs write to the same out, so the expected text holds two summaries. The second shows that
// an empty plan still gets its line, even when each change is to be reported.
TEST_F(ApplyTest, QuietRunPrintsOnlyTheSummary) {
    pushPlan p;
    p.deletes = {"a/b"};
    net.on("DELETE", "/files/a/b", 200, "");
    apply(*client, "7", p, 1, Report::SummaryOnly, io, progress);
    apply(*client, "7", pushPlan{}, 1, Report::EachChange, io, progress);
    EXPECT_EQ(out.str(), "Pushed 0 files, deleted 1.\nPushed 0 files, deleted 0.\n");
    std::ostringstream listing;
    // Added after the runs, so this upload is only listed and never sent; its empty local path
    // does no harm here.
    p.uploads = {LocalFile{"x/y", "", 0, ""}};
    p.print(listing);
    EXPECT_EQ(listing.str(), "  upload x/y\n  delete a/b\n1 to upload, 1 to delete.\n");
}

// A run with one job sets the expected output; runs with 2, 4 and 64 jobs and net.reversed set
// must then give the same text. The recorded requests show separately that work did overlap and
// that it overlapped only within a tier.
TEST_F(ApplyTest, ManyAtOnceKeepTheTiersTheOrderAndTheOutput) {
    // Two files in each tier, one refused in the middle, a file gone since the scan, and deletions.
    TempFolder dir;
    pushPlan p;
    // The paths are listed in upload order already, because the plan is built by hand and doesn't
    // pass through diff, which would sort it.
    for (const char* path : {"assets/a.css", "assets/b.css", "locales/en.json", "locales/fr.json", "snippets/a.twig",
                             "snippets/b.twig", "sections/a.twig", "layout/theme.twig", "templates/a.twig",
                             "templates/b.twig", "theme.json"})
        p.uploads.push_back(LocalFile{path, dir.write(path, path), 1, "x"});
    // Index 5 lies between snippets/a.twig and snippets/b.twig, so the missing file fails in the
    // middle of a tier. It brings the uploads to 12, and with three deletions the plan has 15
    // changes.
    p.uploads.insert(p.uploads.begin() + 5, LocalFile{"snippets/gone.twig", dir.at("gone"), 1, "x"});
    p.deletes = {"assets/old.css", "sections/old.twig", "snippets/old.twig"};
    net.on("PUT", "", 200, "");
    net.on("DELETE", "", 204, "");
    // These two refusals and the missing file are the 3 of 15 expected below.
    net.on("PUT", "/files/sections/a.twig", 422, R"({"error": "does not parse"})");
    net.on("DELETE", "/files/sections/old.twig", 404, R"({"error": "no such file"})");

    // The runs share one fixture, so output, sent requests and the high-water mark are cleared
    // first. Joining out, err and the error text lets one comparison cover all three.
    auto runWith = [&](size_t jobs, bool reversed) {
        out.str("");
        err.str("");
        net.sent.clear();
        net.mostUnderWay = 0;
        net.reversed = reversed;
        std::string error;
        try {
            apply(*client, "7", p, jobs, Report::EachChange, io, progress);
        } catch (const Error& e) {
            error = e.what();
        }
        return out.str() + "|" + err.str() + "|" + error;
    };
    const std::string oneAtATime = runWith(1, false);
    EXPECT_EQ(net.mostUnderWay, 1u);
    EXPECT_THAT(oneAtATime, ::testing::EndsWith("|3 of 15 changes were refused"));
    for (size_t jobs : {2u, 4u, 64u}) {
        SCOPED_TRACE(jobs);
        EXPECT_EQ(runWith(jobs, true), oneAtATime);
        // 15 changes less the missing file leave 14 requests; a refused change that was sent again
        // would raise the count.
        EXPECT_EQ(net.sent.size(), 14u) << "every change sent once, none for the file that is gone";
        EXPECT_LE(net.mostUnderWay, jobs);
        // Without this lower bound the test would also pass if every run sent its requests one by
        // one.
        EXPECT_GT(net.mostUnderWay, 1u);
        // A request starts only beside those of its own tier; deletions beside deletions.
        for (const FakeNetwork::Sent& s : net.sent) {
            // "/files/" is 7 characters long, so "PUT /v1/themes/7/files/assets/a.css" gives
            // "assets/a.css".
            std::string path = s.line.substr(s.line.find("/files/") + 7);
            for (const std::string& other : s.alongside) {
                std::string otherPath = other.substr(other.find("/files/") + 7);
                // For uploads the first character of order is the tier's digit: snippets/a.twig
                // and snippets/b.twig both give '4' and may overlap, while sections/a.twig gives
                // '6' and may not join them.
                if (s.request.method == "DELETE")
                    EXPECT_THAT(other, ::testing::StartsWith("DELETE ")) << s.line;
                else
                    EXPECT_EQ(order(otherPath)[0], order(path)[0]) << s.line << " beside " << other;
            }
        }
    }
}

// The file is one byte over kLongTransfer: 8 << 20 is 8388608, so 8388609 bytes are sent, shown as
// 8.4 MB with a megabyte of a million bytes. Progress goes to its own buffer, which keeps out free
// of it.
TEST_F(ApplyTest, ABigUploadShowsItsBytesGoing) {
    TempFolder dir;
    FakeClock clock;
    std::stringbuf terminal;
    progress.enable(&terminal, clock, 80, 24);
    pushPlan p;
    std::string big(size_t(kLongTransfer) + 1, 'x');
    p.uploads = {LocalFile{"assets/video.mp4", dir.write("video.mp4", big), int64_t(big.size()), "x"}};
    // Time moves only here, by two seconds per request, so the test sees a slow transfer without
    // waiting for one.
    net.handler = [&](const FakeNetwork::Sent&) {
        clock.elapsed += std::chrono::seconds(2);  // a long way to the store
        return answer(200, "");
    };
    apply(*client, "7", p, 1, Report::EachChange, io, progress);
    EXPECT_NE(terminal.str().find("\rPushing 8.4 MB of 8.4 MB"), std::string::npos) << terminal.str();
    EXPECT_EQ(out.str(), "  \xE2\x9C\x93 assets/video.mp4\nPushed 1 files, deleted 0.\n");
}

}  // namespace
}  // namespace mw
