#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdList(const Args&, Console&) { throw Error("theme list is not available in this build yet"); }

}  // namespace mw
