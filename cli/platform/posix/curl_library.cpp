#include "platform/posix/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/error.h"

namespace mw {

namespace {

// The names the library goes by, newest first: the versioned name every system with libcurl 4
// has, then the development link.
#ifdef __APPLE__
const char* const kNames[] = {"libcurl.4.dylib", "libcurl.dylib"};
#else
const char* const kNames[] = {"libcurl.so.4", "libcurl.so"};
#endif

template <class F>
void bind(void* lib, F& target, const char* name) {
    void* symbol = ::dlsym(lib, name);
    if (!symbol) throw Error(std::string("cannot use libcurl: it has no ") + name);
    target = reinterpret_cast<F>(symbol);
}

CurlLibrary load() {
    void* lib = nullptr;
    std::string why;
    for (const char* name : kNames) {
        lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
        if (why.empty()) why = ::dlerror();
    }
    if (!lib) throw Error("cannot load libcurl, which the tool needs to reach a store: " + why);
    CurlLibrary c{};
    bind(lib, c.global_init, "curl_global_init");
    bind(lib, c.easy_init, "curl_easy_init");
    bind(lib, c.easy_cleanup, "curl_easy_cleanup");
    bind(lib, c.easy_reset, "curl_easy_reset");
    bind(lib, c.easy_setopt, "curl_easy_setopt");
    bind(lib, c.easy_getinfo, "curl_easy_getinfo");
    bind(lib, c.easy_strerror, "curl_easy_strerror");
    bind(lib, c.slist_append, "curl_slist_append");
    bind(lib, c.slist_free_all, "curl_slist_free_all");
    bind(lib, c.multi_init, "curl_multi_init");
    bind(lib, c.multi_cleanup, "curl_multi_cleanup");
    bind(lib, c.multi_setopt, "curl_multi_setopt");
    bind(lib, c.multi_add_handle, "curl_multi_add_handle");
    bind(lib, c.multi_remove_handle, "curl_multi_remove_handle");
    bind(lib, c.multi_perform, "curl_multi_perform");
    bind(lib, c.multi_poll, "curl_multi_poll");
    bind(lib, c.multi_info_read, "curl_multi_info_read");
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("cannot start the HTTP client");
    // The library stays loaded for the rest of the process: its handles and its TLS state live
    // until exit.
    return c;
}

}  // namespace

const CurlLibrary& curlLibrary() {
    static std::once_flag once;
    static CurlLibrary library;
    static std::exception_ptr failure;
    std::call_once(once, [] {
        try {
            library = load();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return library;
}

}  // namespace mw
