#pragma once
// The outcome of a failed account-service call, and the sentences every caller shows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace caldrow {

struct TransportError;

struct ApiError {
    enum class Kind { unauthorized, failure };
    Kind kind = Kind::failure;
    // unauthorized: the service's trimmed message, when it gave one; failure: always set.
    std::optional<std::string> message;
    std::optional<std::string> error_code;  // failure only
    std::uint16_t status = 0;  // 0 when no reply arrived

    static ApiError unauthorized(std::optional<std::string> message) {
        return {Kind::unauthorized, std::move(message), std::nullopt, 401};
    }
    static ApiError failure(std::string message, std::optional<std::string> code, std::uint16_t status) {
        return {Kind::failure, std::move(message), std::move(code), status};
    }

    bool is_unauthorized() const { return kind == Kind::unauthorized; }
    // The failure's message; for a refusal, its message or "session expired".
    std::string text() const { return message.value_or("session expired"); }
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

inline constexpr const char* kOfflineSentence = "Can't reach Caldrow — check your connection.";
inline constexpr const char* kTroubleSentence = "Caldrow is having trouble right now — try again in a moment.";

// The failure of a request that got no reply.
ApiError describe_request_error(const TransportError& error);

}  // namespace caldrow
