/*
 * Fills a table of libcurl function pointers at run time and hands it out by reference.
 * curlLibrary() runs load() through loadOnce; load() opens the library, binds the entries by their
 * exported names and then initialises libcurl. A failed initialisation throws before the table is
 * returned.
 */
#include "platform/posix/curl_library.h"

#include "platform/error.h"
#include "platform/posix/shared_library.h"

namespace mw {

namespace {

CurlLibrary load() {
    // The versioned name every system with libcurl 4 has, then the development link.
#ifdef __APPLE__
    SharedLibrary lib({"libcurl.4.dylib", "libcurl.dylib"}, "libcurl", "to reach a store");
#else
    SharedLibrary lib({"libcurl.so.4", "libcurl.so"}, "libcurl", "to reach a store");
#endif
    CurlLibrary c{};
    lib.bind(c.global_init, "curl_global_init");
    lib.bind(c.easy_init, "curl_easy_init");
    lib.bind(c.easy_cleanup, "curl_easy_cleanup");
    lib.bind(c.easy_reset, "curl_easy_reset");
    lib.bind(c.easy_setopt, "curl_easy_setopt");
    lib.bind(c.easy_getinfo, "curl_easy_getinfo");
    lib.bind(c.easy_strerror, "curl_easy_strerror");
    lib.bind(c.slist_append, "curl_slist_append");
    lib.bind(c.slist_free_all, "curl_slist_free_all");
    lib.bind(c.multi_init, "curl_multi_init");
    lib.bind(c.multi_cleanup, "curl_multi_cleanup");
    lib.bind(c.multi_setopt, "curl_multi_setopt");
    lib.bind(c.multi_add_handle, "curl_multi_add_handle");
    lib.bind(c.multi_remove_handle, "curl_multi_remove_handle");
    lib.bind(c.multi_perform, "curl_multi_perform");
    lib.bind(c.multi_poll, "curl_multi_poll");
    lib.bind(c.multi_info_read, "curl_multi_info_read");
    // libcurl wants its global set-up before a handle is made, so it belongs here, ahead of the
    // first easy_init or multi_init. The pointers are used after lib is gone, so the library has
    // to stay loaded.
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("cannot start the HTTP client");
    return c;
}

}  // namespace

const CurlLibrary& curlLibrary() { return loadOnce<CurlLibrary>(load); }

}  // namespace mw
