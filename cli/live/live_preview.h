// The live preview of `theme dev --live`: a local server on 127.0.0.1 that shows the store's
// preview of the theme, with a script in each page that swaps stylesheets, reloads, or shows a
// refusal after each watch pass. Pages and files come from the store through the tool's own
// transport (never with the API token); what is changed on the way is in rewrite.h, what the
// pages are told in events.h.
#pragma once

#include <memory>
#include <string>

#include "live/events.h"
#include "platform/http.h"

namespace mw {

// The port the live preview asks for when none is given.
inline constexpr int kDefaultLivePort = 9292;
// How many ports from the default one up are tried when it is taken.
inline constexpr int kLivePortsTried = 100;

class LivePreview {
public:
    // Starts serving the store's preview at previewURL (the theme's preview address, e.g.
    // "https://shop.example/?preview_theme_id=12"). portGiven: at exactly port, and an Error when
    // it is taken; otherwise at the first free port from port up. Throws Error for a preview
    // address that is not http or https. transport makes the transports the proxy uses.
    LivePreview(std::string previewURL, int port, bool portGiven, TransportFactory transport);
    // Stops: every connection closed (the event streams too), every thread joined.
    ~LivePreview();
    LivePreview(const LivePreview&) = delete;
    LivePreview& operator=(const LivePreview&) = delete;

    // "http://127.0.0.1:PORT/"
    std::string address() const;
    int port() const;

    // Tells every open page what one watch pass did; returns at once, whatever the pages do.
    void afterPass(const PassOutcome& pass);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mw
