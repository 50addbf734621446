#pragma once
// What a forward's ssh said when it ended by itself: its own words from its standard error, so
// that a tunnel that never came up (a refused sign-in, a port in use) says why.

#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

// The reason for the row of a forward whose ssh ended with `wait_status` after writing
// `errors`: ssh's last lines (at most three) without its notices of newly trusted host keys,
// joined by spaces; a sentence naming the exit code or signal when it said nothing. None for a
// clean exit.
std::optional<std::string> forward_exit_reason(std::string_view errors, int wait_status);

}  // namespace caldrow
