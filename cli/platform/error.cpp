/*
 * Gets the text of a held exception by rethrowing it into a catch, and puts context before it when
 * wrapping.
 */
#include "platform/error.h"

namespace mw {

Error wrapError(const std::string& context, std::exception_ptr inner) {
    return Error(context + ": " + errorText(inner), inner);
}

std::string errorText(const std::exception_ptr& e) {
    if (!e) return "";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace mw
