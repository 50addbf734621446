#pragma once
// Failures are values: every fallible call answers Result<T>, whose error carries the
// user-facing sentence and, where the failure came from the system, its errno.

#include <expected>
#include <string>
#include <utility>

namespace caldrow {

struct Error {
    std::string message;
    int os_error = 0;  // errno of a failed system call, 0 when the failure is our own

    Error() = default;
    Error(std::string text, int code = 0) : message(std::move(text)), os_error(code) {}
    Error(const char* text) : message(text) {}

    const std::string& what() const { return message; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

// The error of a failed result, to hand on as another result's.
template <class T>
std::unexpected<Error> pass_error(const Result<T>& result) {
    return std::unexpected(result.error());
}

// The operating system's description of errno `code` followed by " (os error <code>)".
std::string os_error_text(int code);

// An Error for a failed system call, with the sentence of os_error_text.
Error os_error(int code);
inline std::unexpected<Error> fail_os(int code) { return std::unexpected(os_error(code)); }

}  // namespace caldrow
