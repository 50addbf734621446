#pragma once
// Which terminal children may ask the askpass service for a saved password: child pid → askpass
// account and the token handed to that child. Terminal spawns write entries, a session's reader
// removes its child's entry when the output ends, and the askpass service reads and spends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

// The variable that carries a child's token to the askpass script.
constexpr const char* kAskpassTokenVariable = "CALDROW_ASKPASS_TOKEN";

// A fresh token for one start of an ssh: 32 lower-case hexadecimal digits.
std::string new_askpass_token();

void askpass_register(std::uint32_t pid, std::string account, std::string token = {});
void askpass_unregister(std::uint32_t pid);
std::optional<std::string> askpass_account_of(std::uint32_t pid);
// Spends the token of the child `pid`: true once, when it was given exactly this token.
bool askpass_spend_token(std::uint32_t pid, std::string_view token);

// The account an argument vector asks the askpass service for: only for "/usr/bin/env" with the
// assignment "SSH_ASKPASS=<data folder>/caldrow-askpass.sh" among its leading assignments and a
// valid CALDROW_ASKPASS_ACCOUNT after it; nothing otherwise.
std::optional<std::string> askpass_account_in(const std::vector<std::string>& argv);

// Removes token assignments from the leading assignments of such a vector: a command line kept
// from an earlier start carries a token that is spent or was never issued in this run.
void drop_askpass_token(std::vector<std::string>& argv);

}  // namespace caldrow
