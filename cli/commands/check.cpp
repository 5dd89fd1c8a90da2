#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdCheck(const Args&, Console&) { throw Error("theme check is not available in this build yet"); }

}  // namespace mw
