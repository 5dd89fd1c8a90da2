// Every command function: given the words after its command word, it prints its results
// and returns normally, or throws one error for the entry to print.
#pragma once

#include "commands/console.h"
#include "commands/flags.h"

namespace mw {

void cmdLogin(const Args& args, Console& io);
void cmdLogout(const Args& args, Console& io);
void cmdStores(const Args& args, Console& io);

void cmdInit(const Args& args, Console& io);
void cmdList(const Args& args, Console& io);
void cmdPull(const Args& args, Console& io);
void cmdPush(const Args& args, Console& io);
void cmdDev(const Args& args, Console& io);
void cmdCheck(const Args& args, Console& io);
void cmdOpen(const Args& args, Console& io);
void cmdPackage(const Args& args, Console& io);

// Hands a web address to the desktop's browser; anything but http and https is not opened.
void openBrowser(const std::string& url);

}  // namespace mw
