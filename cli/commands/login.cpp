#include "commands/commands.h"
#include "platform/error.h"

namespace mw {

void cmdLogin(const Args&, Console&) { throw Error("login is not available in this build yet"); }
void cmdLogout(const Args&, Console&) { throw Error("logout is not available in this build yet"); }

}  // namespace mw
