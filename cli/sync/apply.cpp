/*
 * Carries out a push plan tier by tier, collecting the answers of one tier before the next begins,
 * and turns the outcomes into progress, output lines and a final error. Changes are numbered with
 * the uploads first and the deletions after them, and that number ties a queued call to its
 * result. Outcomes are passed on in plan order, whatever order the answers come in. Changes that
 * never get an outcome are how apply recognizes an interrupted push.
 */
#include "sync/apply.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/error.h"
#include "sync/report.h"

namespace mw {

void carryOut(Client& client, const std::string& themeID, const pushPlan& plan, size_t jobs,
              const std::function<void(const ChangeOutcome&)>& done, const std::function<void(int64_t)>& moved) {
    const size_t uploads = plan.uploads.size(), total = uploads + plan.deletes.size();
    // The tier of change i: the upload rank of its path, or after every rank for a deletion.
    auto tier = [&](size_t i) { return i < uploads ? order(plan.uploads[i].Path)[0] : '~'; };
    // The upload pointer leads into plan and is null for a deletion, which is how apply tells the
    // two apart.
    auto outcomeOf = [&](size_t i) {
        return i < uploads ? ChangeOutcome{&plan.uploads[i], plan.uploads[i].Path, nullptr}
                           : ChangeOutcome{nullptr, plan.deletes[i - uploads], nullptr};
    };
    for (size_t first = 0; first < total && !client.interrupted();) {
        // Only neighbours are compared, so uploads of one rank must stand together in the plan.
        // Ranks a, a, b and one deletion give the runs [0,2), [2,3) and [3,4).
        size_t end = first;
        while (end < total && tier(end) == tier(first)) ++end;

        // Three states: empty while no answer has come, a null pointer for success, an exception
        // for failure.
        std::vector<std::optional<std::exception_ptr>> results(end - first);
        size_t reported = first;
        // Passes on the finished changes up to the first gap. If answers come for 2, 0 and 1, the
        // first reports nothing, the second reports 0, and the third reports 1 and 2.
        auto report = [&] {
            for (; reported < end && results[reported - first]; ++reported) {
                ChangeOutcome outcome = outcomeOf(reported);
                outcome.error = *results[reported - first];
                done(outcome);
            }
        };
        Calls calls(client, jobs);
        for (size_t i = first; i < end; ++i) {
            try {
                APICall call = i < uploads ? Client::uploadCall(themeID, plan.uploads[i].Path, plan.uploads[i].Abs)
                                           : Client::deleteCall(themeID, plan.deletes[i - uploads]);
                // The call reports running totals, while moved takes increments. A total that
                // falls back adds nothing until it passes the highest so far: 100, 40, 150 are
                // passed on as 100 and 50.
                if (moved && i < uploads)
                    call.progress = [&moved, sent = int64_t(0)](int64_t now, int64_t) mutable {
                        if (now > sent) moved(now - sent);
                        sent = std::max(sent, now);
                    };
                calls.add(i, std::move(call));
            } catch (const std::exception&) {
                results[i - first] = std::current_exception();  // a file that can no longer be read
            }
        }
        // Failures from queuing bring no answer of their own; if no call of the tier could be
        // queued, the loop below would never report them.
        report();
        while (std::optional<APIResult> r = calls.next()) {
            results[r->tag - first] = r->error;
            report();
        }
        first = end;
    }
}

void apply(Client& client, const std::string& themeID, const pushPlan& plan, size_t jobs, Report report,
           Console& io, Progress& progress, const std::function<void(const ChangeOutcome&)>& went,
           const std::function<void(const ChangeOutcome&, const std::string& text)>& refused) {
    const size_t total = plan.uploads.size() + plan.deletes.size();
    int64_t bytes = 0;
    for (const LocalFile& f : plan.uploads) bytes += f.Size;
    // At most one kind of progress runs: files when there are more changes than progress rows,
    // otherwise bytes when the transfer is large enough.
    const bool inFiles = total > size_t(progress.rows()), inBytes = !inFiles && bytes > kLongTransfer;
    if (inFiles) progress.begin("Pushing", int64_t(total), Progress::Unit::Files);
    if (inBytes) progress.begin("Pushing", bytes, Progress::Unit::Bytes);
    std::vector<std::string> failures;
    size_t answered = 0;
    auto moved = [&progress](int64_t n) { progress.add(n); };
    carryOut(client, themeID, plan, jobs, [&](const ChangeOutcome& c) {
        if (inFiles) progress.add(1);
        // Refused changes count as answered too, so a shortfall against total means work that was
        // cut off and not work that failed.
        ++answered;
        if (c.error) {
            failures.push_back(describe(c.path, c.error));
            if (refused) refused(c, failures.back());
            return;
        }
        if (went) went(c);
        if (report == Report::EachChange) writeChange(io.out, c.upload ? Change::Uploaded : Change::Deleted, c.path);
    }, inBytes ? std::function<void(int64_t)>(moved) : nullptr);
    progress.end();
    // Held back until the progress display has ended, and written in plan order because carryOut
    // reports in that order.
    for (const std::string& f : failures) writeChange(io.err, Change::Refused, f);
    io.err.flush();
    // Changes left unanswered: the user stopped the work (nothing else leaves any).
    if (answered < total) {
        // With 10 changes, 6 answered and 2 of those refused, this reports 4 of 10 done. An
        // interruption takes precedence over the error for refusals below.
        writeInterrupted(io.err, Work::Push, answered - failures.size(), total);
        throw ExitRequest{kInterruptedStatus};
    }
    if (!failures.empty())
        throw Error(std::to_string(failures.size()) + " of " + std::to_string(total) + " changes were refused");
    // Reached only when every change went through, so the sizes of the plan are the true counts.
    io.out << "Pushed " << plan.uploads.size() << " files, deleted " << plan.deletes.size() << ".\n";
}

}  // namespace mw
