#pragma once
// After a switch to another account, what this computer shares came from the previous one:
// nothing is pushed to the new account until the user says so. The hold is kept in
// "sync-hold.json" beside the sync state, for the account it applies to.

#include <filesystem>
#include <optional>
#include <string>

namespace caldrow {

std::filesystem::path sync_hold_path(const std::filesystem::path& state_file);

// Holds pushes for `account` (the account signed in after the switch).
void hold_pushes(const std::filesystem::path& state_file, const std::string& account);
bool pushes_held(const std::filesystem::path& state_file, const std::string& account);
void release_pushes(const std::filesystem::path& state_file);

inline constexpr const char* kHeldSentence =
    "Sync is waiting: choose whether this computer's shared workspaces and hosts go to this account.";

void register_sync_hold_commands(class Dispatcher& dispatcher);

}  // namespace caldrow
