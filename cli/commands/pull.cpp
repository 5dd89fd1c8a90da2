#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdPull(const Args&, Console&) { throw Error("theme pull is not available in this build yet"); }

}  // namespace mw
