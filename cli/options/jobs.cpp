#include "options/jobs.h"

#include <optional>

#include "platform/error.h"
#include "platform/text.h"

namespace mw {

namespace {

// The value of MERROWICK_JOBS when it is a whole number; nothing otherwise.
std::optional<int> environmentJobs(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::stoi(text);
}

}  // namespace

void JobsOption::declare(FlagSet& flags, const Environment& env) {
    fromEnvironment = env.get("MERROWICK_JOBS");
    flags.integer(value, "jobs", environmentJobs(fromEnvironment).value_or(1), "requests in flight at once");
}

void JobsOption::validate(const FlagSet& flags) const {
    auto inRange = [](int n) { return n >= 1 && n <= kMaxJobs; };
    if (flags.given("jobs")) {
        if (!inRange(value))
            throw Error("--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not " +
                        std::to_string(value));
        return;
    }
    if (fromEnvironment.empty()) return;
    std::optional<int> n = environmentJobs(fromEnvironment);
    if (!n || !inRange(*n))
        throw Error("MERROWICK_JOBS must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not " +
                    quote(fromEnvironment));
}

}  // namespace mw
