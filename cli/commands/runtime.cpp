/*
 * Builds the store client a command works with and settles how long an exchange may stall. Each
 * client gets the transport, clock and interrupt check held by the Runtime, after a warning when
 * its token would leave this machine over plain http. The time limit comes from the environment,
 * with a built-in default.
 */
#include "commands/runtime.h"

#include <ostream>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/url.h"

namespace mw {

namespace {

// Whether an address is http:// to a host other than this machine (127.0.0.0/8, ::1, localhost).
bool cleartextElsewhere(const std::string& api) {
    std::optional<UrlParts> parts = splitUrl(api);
    if (!parts || parts->scheme != "http") return false;
    const std::string& host = parts->host;
    return !(host == "localhost" || endsWith(host, ".localhost") || startsWith(host, "127.") || host == "::1");
}

}  // namespace

std::unique_ptr<Client> Runtime::client(const std::string& api, const std::string& token) const {
    if (cleartextElsewhere(api))
        io.err << "Warning: the token travels unencrypted to " << splitUrl(api)->host
               << " (an http:// API address); use https:// where the store offers it\n"
               << std::flush;
    auto c = newClient(api, token, transport());
    // The callback keeps this address, so the stream must outlive the client.
    std::ostream* err = &io.err;
    c->setPacing(clock, [err](const std::string& line) { *err << line << "\n" << std::flush; });
    c->setInterrupt(interrupted);
    return c;
}

Duration exchangeLimit(const Environment& env) {
    std::string text = env.get("MERROWICK_TIMEOUT");
    if (text.empty()) return kExchangeTimeout;
    std::optional<Duration> d = parseDuration(text);
    // Zero is refused like a negative or unreadable value.
    if (!d || d->count() <= 0)
        throw Error("MERROWICK_TIMEOUT must be a duration such as 120s or 5m, not " + quote(text));
    return *d;
}

}  // namespace mw
