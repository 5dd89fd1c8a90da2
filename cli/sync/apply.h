// Carrying out a change plan against a store theme: the one routine every plan goes through
// (push, the watch loop's start and its passes), and push's report of it.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "api/client.h"
#include "console/console.h"
#include "sync/plan.h"
#include "console/progress.h"

namespace mw {

// One change of a plan as it went: the upload of a file or the deletion of a path, and the
// error that refused it (none when it went through).
struct ChangeOutcome {
    const LocalFile* upload = nullptr;  // the file uploaded; null for a deletion
    std::string path;                   // the theme path
    std::exception_ptr error;
};

// Sends a plan's changes, at most `jobs` requests under way at once. Each change is attempted
// once; a refusal neither stops the others nor is sent again. The uploads go in tiers of their
// first folder (assets, locales, config, snippets, blocks, sections, layout, templates, the rest):
// a tier starts only when every request of the one before has been answered, so that a file
// never reaches the store before one it may use. The deletions start after the last upload is
// answered. done receives every outcome in plan order, each as soon as every change before it
// is done, whatever order the answers come in. moved, when given, is told each piece of an
// upload's bytes as it goes out (the number of bytes; from any thread).
void carryOut(Client& client, const std::string& themeID, const pushPlan& plan, size_t jobs,
              const std::function<void(const ChangeOutcome&)>& done,
              const std::function<void(int64_t bytes)>& moved = {});

// Above this many bytes, one file's transfer is long enough to want a progress line of its own.
inline constexpr int64_t kLongTransfer = int64_t(8) << 20;

// Whether apply prints a line for each change that went through, or only the summary.
enum class Report { EachChange, SummaryOnly };

// Carries out a plan and reports it as push does: "  ✓ P" and "  ✗ P (deleted)" as changes go
// through (with Report::EachChange), then either the refusals together on io.err and the error
// "<n> of <m> changes were refused", or the "Pushed" line. A plan of more than a screenful of
// changes shows its progress in files, a smaller one with many bytes to send in bytes. went,
// when given, learns of every change that went through, as it does; refused of every change the
// store refused or that got no answer, with the text of its refusal line.
void apply(Client& client, const std::string& themeID, const pushPlan& plan, size_t jobs, Report report,
           Console& io, Progress& progress, const std::function<void(const ChangeOutcome&)>& went = {},
           const std::function<void(const ChangeOutcome&, const std::string& text)>& refused = {});

}  // namespace mw
