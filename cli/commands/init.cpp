#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdInit(const Args&, Console&) { throw Error("theme init is not available in this build yet"); }

}  // namespace mw
