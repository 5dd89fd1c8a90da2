// The script every proxied page loads from /__merrowick/live.js: it listens to the event
// stream and swaps stylesheets, reloads, or shows the store's refusals over the page.
#pragma once

#include <string_view>

namespace mw {

std::string_view liveScript();

}  // namespace mw
