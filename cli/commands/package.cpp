#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdPackage(const Args&, Console&) { throw Error("theme package is not available in this build yet"); }

}  // namespace mw
