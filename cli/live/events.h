// What the open preview tabs are told after a watch pass: swap stylesheets, reload, show a
// refusal, take one away. Decided here from what the pass did, without sockets; the server
// only sends the result.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mw {

// What one watch pass did, as the live preview needs it.
struct PassOutcome {
    std::vector<std::string> accepted;                         // theme paths the store took (uploads and deletions)
    std::vector<std::pair<std::string, std::string>> refused;  // theme path, the store's refusal text
};

// The refusals a page shows until the store takes the path: theme path → the store's text.
using OpenRefusals = std::map<std::string, std::string>;

struct LiveEvent {
    enum class Kind {
        Css,      // paths: the stylesheets to swap in place
        Reload,   // the page loads again (and shows the refusals still open)
        Refused,  // paths: the one refused path; message: the store's text
        Clear,    // paths: refused before, taken now: their overlay goes
    };
    Kind kind;
    std::vector<std::string> paths;
    std::string message;

    bool operator==(const LiveEvent&) const = default;
};

// Whether a change to this theme path can reach an open page without a reload: a stylesheet
// of the theme's assets.
bool swapsInPlace(const std::string& path);

// The events for one pass, in the order the tabs get them, with open brought up to date: a
// path taken closes its refusal, a path refused opens one. Nothing taken and nothing refused:
// no event. Only stylesheets taken: one Css event (and Clear for refusals they close); anything
// else taken: one Reload and nothing more (the page asks for the open refusals when it loads
// again). Then one Refused event per refusal.
std::vector<LiveEvent> eventsAfterPass(const PassOutcome& pass, OpenRefusals& open);

// The event as the event stream carries it: "event: NAME\ndata: JSON\n\n". The first message of
// every stream is state(open): the refusals a page shows now.
std::string eventMessage(const LiveEvent& event);
std::string stateMessage(const OpenRefusals& open);

}  // namespace mw
