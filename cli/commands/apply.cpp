/*
 * Carries out a push plan one change at a time, uploads before deletions. carryOut passes the
 * outcome of each change to a callback and goes on after a failure. apply supplies that callback,
 * prints or collects the outcomes, and throws a single error once the whole plan has been tried.
 */
#include "commands/apply.h"

#include <ostream>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace mw {

void carryOut(Client& client, const std::string& themeID, const pushPlan& plan,
              const std::function<void(const ChangeOutcome&)>& done) {
    for (const LocalFile& f : plan.uploads) {
        // The outcome points into the plan, so a callback that keeps the pointer needs the plan to
        // stay alive.
        ChangeOutcome outcome{&f, f.Path, nullptr};
        try {
            // Reading inside the try makes an unreadable file a failure of that file alone.
            client.Upload(themeID, f.Path, readFile(f.Abs));
        } catch (const std::exception&) {
            outcome.error = std::current_exception();
        }
        done(outcome);
    }
    for (const std::string& p : plan.deletes) {
        ChangeOutcome outcome{nullptr, p, nullptr};
        try {
            client.Delete(themeID, p);
        } catch (const std::exception&) {
            outcome.error = std::current_exception();
        }
        done(outcome);
    }
}

void apply(Client& client, const std::string& themeID, const pushPlan& plan, Report report, Console& io) {
    std::vector<std::string> failures;
    carryOut(client, themeID, plan, [&](const ChangeOutcome& c) {
        if (c.error) {
            failures.push_back(describe(c.path, c.error));
        } else if (report == Report::EachChange) {
            if (c.upload)
                io.out << "  \xE2\x9C\x93 " << c.path << "\n";
            else
                io.out << "  \xE2\x9C\x97 " << c.path << " (deleted)\n";
        }
    });
    if (!failures.empty()) {
        for (const std::string& f : failures) io.err << "  ! " << f << "\n";
        io.err.flush();
        // With three uploads, two deletions and one failure this reads "1 of 5 changes were
        // refused"; the changes that succeeded stay in the store.
        throw Error(std::to_string(failures.size()) + " of " +
                    std::to_string(plan.uploads.size() + plan.deletes.size()) + " changes were refused");
    }
    io.out << "Pushed " << plan.uploads.size() << " files, deleted " << plan.deletes.size() << ".\n";
}

}  // namespace mw
