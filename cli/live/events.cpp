/*
 * Turns the result of a watch pass into events for the open tabs, and writes events as server-sent
 * messages. The map of open refusals is the state carried from pass to pass: eventsAfterPass()
 * updates it, and stateMessage() writes it out whole.
 */
#include "live/events.h"

#include "platform/json.h"
#include "platform/text.h"

namespace mw {

namespace {

const char* nameOf(LiveEvent::Kind kind) {
    switch (kind) {
        case LiveEvent::Kind::Css: return "css";
        case LiveEvent::Kind::Reload: return "reload";
        case LiveEvent::Kind::Refused: return "refused";
        case LiveEvent::Kind::Clear: return "clear";
    }
    // Reached only by a value outside the enum.
    return "reload";
}

std::string message(const char* name, const std::string& json) { return std::string("event: ") + name + "\ndata: " + json + "\n\n"; }

}  // namespace

bool swapsInPlace(const std::string& path) {
    // The search for a slash starts at 7, just past "assets/": "assets/a.css" passes,
    // "assets/sub/a.css" does not.
    return startsWith(path, "assets/") && endsWith(path, ".css") && path.find('/', 7) == std::string::npos;
}

std::vector<LiveEvent> eventsAfterPass(const PassOutcome& pass, OpenRefusals& open) {
    std::vector<std::string> cleared;
    bool cssOnly = true;
    for (const std::string& path : pass.accepted) {
        // erase() returns how many entries went, so only a path that had an open refusal is
        // reported as cleared.
        if (open.erase(path)) cleared.push_back(path);
        if (!swapsInPlace(path)) cssOnly = false;
    }
    // Runs after the erasing, so a path both accepted and refused in one pass stays open.
    for (const auto& [path, text] : pass.refused) open[path] = text;

    std::vector<LiveEvent> events;
    if (!pass.accepted.empty()) {
        // Returning here is sound only because open is already up to date: the reloaded page gets
        // its refusals from there, not from events of this pass.
        if (!cssOnly) return {LiveEvent{LiveEvent::Kind::Reload, {}, {}}};
        events.push_back({LiveEvent::Kind::Css, pass.accepted, {}});
    }
    if (!cleared.empty()) events.push_back({LiveEvent::Kind::Clear, cleared, {}});
    for (const auto& [path, text] : pass.refused) events.push_back({LiveEvent::Kind::Refused, {path}, text});
    return events;
}

std::string eventMessage(const LiveEvent& event) {
    JsonWriter w;
    w.beginObject();
    if (event.kind == LiveEvent::Kind::Refused) {
        w.key("path").string(event.paths.empty() ? "" : event.paths.front());
        w.key("message").string(event.message);
    } else if (event.kind != LiveEvent::Kind::Reload) {
        // Css and Clear share this shape; a Reload stays an empty object, so its message still has
        // a data line.
        w.key("paths").beginArray();
        for (const std::string& p : event.paths) w.string(p);
        w.endArray();
    }
    w.endObject();
    return message(nameOf(event.kind), w.text());
}

std::string stateMessage(const OpenRefusals& open) {
    JsonWriter w;
    w.beginObject().key("refused").beginArray();
    // The map keeps its keys sorted, so refusals come out in path order whatever order they arose
    // in.
    for (const auto& [path, text] : open) w.beginObject().key("path").string(path).key("message").string(text).endObject();
    w.endArray().endObject();
    return message("state", w.text());
}

}  // namespace mw
