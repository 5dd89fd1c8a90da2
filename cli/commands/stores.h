// stores: the saved stores, the default one marked.
#pragma once

#include "commands/runtime.h"

namespace mw {

// Its words are not looked at: the command has no options.
void cmdStores(const Args& args, Runtime& rt);

}  // namespace mw
