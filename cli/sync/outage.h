// When the watch loop tries again to reach a store that stopped answering: a second after the
// first pass that got no answer, then twice as long after each further one, up to 30 seconds.
// Pure: the caller hands in the time.
#pragma once

#include <exception>
#include <string>

#include "platform/clock.h"

namespace mw {

// Whether a failed call left its change undecided: no answer came (the store could not be
// reached, the connection dropped, the time ran out), or a gateway in front of the store
// answered for it (502, 503, 504). Anything else is the store's refusal.
bool unanswered(const std::exception_ptr& error);

// The cause of such a failure, without the request it names: "connection refused".
std::string unansweredReason(const std::exception_ptr& error);

class Outage {
public:
    // Whether the store is believed unreachable.
    bool active() const { return active_; }
    // Whether a pass may send at this time: always, unless an outage waits for its next try.
    bool mayTry(Clock::Instant now) const { return !active_ || now >= retryAt_; }
    // When the next try is due (while active).
    Clock::Instant retryAt() const { return retryAt_; }

    // A pass at `now` got no answer; true when this begins an outage.
    bool failed(Clock::Instant now);
    // A pass got answers again; true when this ends an outage.
    bool answered();

private:
    bool active_ = false;
    Duration wait_{0};
    Clock::Instant retryAt_{};
};

}  // namespace mw
