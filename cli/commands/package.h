// theme package: the theme's ZIP package, built without contacting any store.
#pragma once

#include <string>

#include "commands/runtime.h"

namespace mw {

struct PackageOptions {
    std::string path, out;

    void declare(FlagSet& flags, const Environment& env);
};

void runPackage(const PackageOptions& options, Runtime& rt);
void cmdPackage(const Args& args, Runtime& rt);

}  // namespace mw
