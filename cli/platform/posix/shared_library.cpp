/*
 * Loads a library at run time by trying each candidate name in turn, then finds its functions by
 * name, turning a failure of either into an Error.
 */
#include "platform/posix/shared_library.h"

#include <dlfcn.h>

#include "platform/error.h"

namespace mw {

SharedLibrary::SharedLibrary(std::initializer_list<const char*> names, const std::string& what,
                             const std::string& need)
    : what_(what) {
    std::string why;
    for (const char* name : names) {
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_) return;
        // The message keeps the reason given for the first name; later names do not replace it.
        if (why.empty()) why = ::dlerror();
    }
    throw Error("cannot load " + what + ", which the tool needs " + need + ": " + why);
}

void* SharedLibrary::symbol(const char* name) const {
    void* s = ::dlsym(handle_, name);
    if (!s) throw Error("cannot use " + what_ + ": it has no " + name);
    return s;
}

}  // namespace mw
