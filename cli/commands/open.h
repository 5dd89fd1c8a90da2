// theme open: prints a theme's preview address and opens it in the browser.
#pragma once

#include <functional>
#include <string>

#include "commands/runtime.h"

namespace mw {

struct OpenOptions {
    std::string store, path, theme, page;

    void declare(FlagSet& flags, const Environment& env);
};

void runOpen(const OpenOptions& options, Runtime& rt);
void cmdOpen(const Args& args, Runtime& rt);

// Hands a web address to start (the desktop's browser); anything but http and https is not
// opened.
void openBrowser(const std::string& url, const std::function<void(const std::string&)>& start);

}  // namespace mw
