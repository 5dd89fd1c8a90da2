// --jobs and MERROWICK_JOBS: the bounds, which of the two wins, and which one an error names.
#include "options/jobs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/error.h"

namespace mw {
namespace {

TEST(Jobs, AWholeNumberFromOneTo64FromTheOptionOrTheEnvironment) {
    struct Case {
        Args words;
        std::string variable;  // "" leaves MERROWICK_JOBS unset
        std::string error;     // "" for a value that is taken
        size_t count;
    } cases[] = {
        {{"--jobs", "64"}, "", "", 64},
        {{}, "8", "", 8},
        {{"--jobs", "4"}, "many", "", 4},  // the option wins over the environment
        {{"--jobs", "0"}, "", "--jobs must be a whole number from 1 to 64, not 0", 0},
        {{"--jobs=65"}, "8", "--jobs must be a whole number from 1 to 64, not 65", 0},
        {{}, "0", "MERROWICK_JOBS must be a whole number from 1 to 64, not \"0\"", 0},
        {{}, "65", "MERROWICK_JOBS must be a whole number from 1 to 64, not \"65\"", 0},
        {{}, "many", "MERROWICK_JOBS must be a whole number from 1 to 64, not \"many\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words) + " MERROWICK_JOBS=" + c.variable);
        std::ostringstream err;
        FlagSet flags("theme push", err);
        std::map<std::string, std::string> vars;
        if (!c.variable.empty()) vars["MERROWICK_JOBS"] = c.variable;
        JobsOption jobs;
        jobs.declare(flags, Environment::of(vars));
        flags.parse(c.words);
        if (c.error.empty()) {
            EXPECT_NO_THROW(jobs.validate());
            EXPECT_EQ(jobs.count(), c.count);
        } else {
            try {
                jobs.validate();
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
    }
}

}  // namespace
}  // namespace mw
