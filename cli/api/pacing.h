// How long to wait when the store asks the client to come back later: an answer 429 (Too Many
// Requests), or 503 (Service Unavailable) with a Retry-After header, means the store did not do
// the change and will take the same request again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/duration.h"

namespace mw {

// At most this many waits, and this much waiting in all, for one request; after that its answer
// counts as any other error answer.
inline constexpr int kMaxWaits = 6;
inline constexpr Duration kMaxWaiting = std::chrono::seconds(60);

// A Retry-After value: whole seconds, or an HTTP date (read against now; a date in the past is
// no wait). Nothing for anything else.
std::optional<Duration> parseRetryAfter(std::string_view value, Clock::WallTime now);

// The wait before the request is sent again, given its answer and the waits it has had; nothing
// when the answer stands: another status, a 503 without a usable Retry-After, or a wait past the
// bounds. A 429 without a usable Retry-After waits 1 second, then twice as long each time, up to
// 16 seconds.
std::optional<Duration> waitBeforeResending(int status, const std::string& retryAfter, int waitsSoFar,
                                            Duration waitedSoFar, Clock::WallTime now);

// "429 Too Many Requests", "503 Service Unavailable".
std::string statusText(int status);

}  // namespace mw
