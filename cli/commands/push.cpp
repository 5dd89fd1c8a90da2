#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdPush(const Args&, Console&) { throw Error("theme push is not available in this build yet"); }

}  // namespace mw
