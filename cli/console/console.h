// The streams a command prints to and reads from, handed to it by the entry.
#pragma once

#include <iosfwd>

namespace mw {

struct Console {
    std::ostream& out;  // results, progress lines, the login prompt
    std::ostream& err;  // option messages, warnings, refusals
    std::istream& in;
};

}  // namespace mw
