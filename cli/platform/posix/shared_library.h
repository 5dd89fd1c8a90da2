// A shared library opened when it is first needed rather than linked: for the heavy libraries
// (libcurl, libcrypto) that most commands never use, so that they do not pay for loading them.
#pragma once

#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>

namespace mw {

class SharedLibrary {
public:
    // Opens the first of names that loads; throws Error("cannot load <what>, which the tool needs
    // <need>: <reason>") when none does. The library stays loaded for the rest of the process.
    SharedLibrary(std::initializer_list<const char*> names, const std::string& what, const std::string& need);

    // Sets target to the function name; throws Error when the library has none.
    template <class F>
    void bind(F& target, const char* name) const {
        target = reinterpret_cast<F>(symbol(name));
    }

private:
    void* symbol(const char* name) const;

    void* handle_ = nullptr;
    std::string what_;
};

// The value load() makes, made once for the process on first use; its failure is thrown again at
// every later use.
template <class T, class Load>
const T& loadOnce(Load load) {
    static std::once_flag once;
    static T value;
    static std::exception_ptr failure;
    std::call_once(once, [&] {
        try {
            value = load();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return value;
}

}  // namespace mw
