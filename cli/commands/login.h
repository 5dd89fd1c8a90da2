// login and logout: saving a store's theme token, and forgetting it.
#pragma once

#include <string>

#include "commands/runtime.h"

namespace mw {

struct LoginOptions {
    std::string store, token, api;

    void declare(FlagSet& flags, const Environment& env);
};

void runLogin(const LoginOptions& options, Runtime& rt);
void cmdLogin(const Args& args, Runtime& rt);

struct LogoutOptions {
    std::string store;

    void declare(FlagSet& flags, const Environment& env);
};

void runLogout(const LogoutOptions& options, Runtime& rt);
void cmdLogout(const Args& args, Runtime& rt);

}  // namespace mw
