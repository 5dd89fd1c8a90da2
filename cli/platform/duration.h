// Durations written as 500ms, 2s, 1m30s, 1.5h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mw {

using Duration = std::chrono::nanoseconds;

// A possibly signed sequence of decimal numbers, each with an optional fraction and a unit
// (ns, us, µs, ms, s, m, h); the bare "0" needs no unit. Nothing on any other text.
std::optional<Duration> parseDuration(std::string_view s);

// The short form: "500ms", "1.5s", "1m30s", "1h0m0s", "0s".
std::string formatDuration(Duration d);

}  // namespace mw
