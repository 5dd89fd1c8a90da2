// Error values. An operation that fails throws; the entry catches once and prints "Error: <text>".
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace mw {

// An error with a message and, when it wraps another error, that inner error.
// The text of a wrapping error already holds the inner text after ": ".
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    Error(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

// Ends the process with a status and no "Error:" line (theme check uses it).
struct ExitRequest {
    int status;
};

// "<context>: <inner text>", keeping the inner error reachable.
Error wrapError(const std::string& context, std::exception_ptr inner);

// The text of any error held in an exception_ptr.
std::string errorText(const std::exception_ptr& e);

// Looks for an error of type T in e and in every error it wraps.
template <class T>
std::optional<T> findError(std::exception_ptr e) {
    while (e) {
        try {
            std::rethrow_exception(e);
        } catch (const T& found) {
            return found;
        } catch (const Error& wrapper) {
            e = wrapper.cause();
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A failed system call on a file: "<op> <path>: <reason>", like "open /x/y: no such file or directory".
class FileError : public Error {
public:
    FileError(const std::string& op, const std::string& path, const std::string& reason)
        : Error(op + " " + path + ": " + reason), notFound_(false) {}
    FileError(const std::string& op, const std::string& path, const std::string& reason, bool notFound)
        : Error(op + " " + path + ": " + reason), notFound_(notFound) {}
    bool notFound() const { return notFound_; }

private:
    bool notFound_;
};

}  // namespace mw
