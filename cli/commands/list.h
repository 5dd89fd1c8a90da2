// theme list: the store's themes, the folder's own marked.
#pragma once

#include <string>

#include "commands/runtime.h"

namespace mw {

struct ListOptions {
    std::string store, path;
    bool json = false;

    void declare(FlagSet& flags, const Environment& env);
};

void runList(const ListOptions& options, Runtime& rt);
void cmdList(const Args& args, Runtime& rt);

}  // namespace mw
