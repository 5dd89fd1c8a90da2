#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdDev(const Args&, Console&) { throw Error("theme dev is not available in this build yet"); }

}  // namespace mw
