/*
 * Tells calls that got no answer from the store's refusals, extracts their cause, and spaces the
 * retries by a wait that lasts from one failure to the next until an answer resets it.
 */
#include "sync/outage.h"

#include <algorithm>

#include "api/client.h"
#include "platform/http.h"

namespace mw {

bool unanswered(const std::exception_ptr& error) {
    if (findError<TransportError>(error)) return true;
    std::optional<APIError> api = findError<APIError>(error);
    return api && (api->Status == 502 || api->Status == 503 || api->Status == 504);
}

std::string unansweredReason(const std::exception_ptr& error) {
    if (std::optional<APIError> api = findError<APIError>(error)) return api->Message;
    // A transport error reads "Put \"<address>\": <cause>".
    std::string text = errorText(error);
    size_t cause = text.find("\": ");
    return cause == std::string::npos ? text : text.substr(cause + 3);
}

namespace {
constexpr Duration kFirstWait = std::chrono::seconds(1);
constexpr Duration kLongestWait = std::chrono::seconds(30);
}  // namespace

bool Outage::failed(Clock::Instant now) {
    bool begins = !active_;
    // Successive failures wait 1, 2, 4, 8, 16 and then 30 seconds, as 32 is cut to the limit.
    wait_ = begins ? kFirstWait : std::min<Duration>(wait_ * 2, kLongestWait);
    retryAt_ = now + std::chrono::duration_cast<Clock::Instant::duration>(wait_);
    active_ = true;
    return begins;
}

bool Outage::answered() {
    bool ends = active_;
    active_ = false;
    wait_ = Duration(0);
    return ends;
}

}  // namespace mw
