/*
 * Declares --jobs with MERROWICK_JOBS behind it; validate belongs after parsing, once number holds
 * the final value and its source.
 */
#include "options/jobs.h"

#include "platform/error.h"
#include "platform/text.h"

namespace mw {

void JobsOption::declare(FlagSet& flags, const Environment& env) {
    flags.integer(number, "jobs", kDefaultJobs, "requests in flight at once", env, "MERROWICK_JOBS");
}

void JobsOption::validate() const {
    if (number.isNumber && number.value >= 1 && number.value <= kMaxJobs) return;
    std::string rule = " must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not ";
    // Quotes the text because "many" leaves value at the default 8.
    if (number.source == Source::Environment) throw Error(number.variable + rule + quote(number.text));
    throw Error("--jobs" + rule + std::to_string(number.value));
}

}  // namespace mw
