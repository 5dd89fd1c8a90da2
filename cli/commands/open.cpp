#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdOpen(const Args&, Console&) { throw Error("theme open is not available in this build yet"); }

}  // namespace mw
