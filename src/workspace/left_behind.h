#pragma once
// Files left behind in former workspace homes. A workspace's private home used to be its
// terminals' HOME, so tools saved logins and settings there; these functions find what stayed
// (the leftovers), move a leftover into the user's home without ever replacing anything there,
// or put it aside in the home's ".caldrow-moved" folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class Dispatcher;

// left_behind_scan, left_behind_move, left_behind_put_aside (all asynchronous).
void register_left_behind_commands(Dispatcher& dispatcher);

struct LeftBehindItem {
    std::string path;  // relative to the workspace home, "/" between components
    bool dir = false;
    std::uint64_t bytes = 0;
    bool notable = false;
    bool missingAtHome = false;
    std::uint32_t adds = 0;
    std::vector<std::string> differs;
    bool canMove = false;
    std::vector<std::string> brings;
    std::uint32_t bringsTotal = 0;
};

Json left_behind_item_json(const LeftBehindItem& item);

// The system's own use of a workspace home, caches and other noise: never a leftover.
bool is_not_leftover(std::string_view relative);
// Logins, settings and document folders the page warns about.
bool is_notable(std::string_view relative);

// The cutoff in seconds since the epoch, from "left-behind-cutoff" in the data folder; the
// current time when the file holds no number, written there for the next call.
std::int64_t left_behind_cutoff();

// The leftovers of one workspace home, notable first, then by path.
std::vector<LeftBehindItem> collect_leftovers(const std::filesystem::path& workspace_home,
                                              const std::filesystem::path& user_home, std::int64_t cutoff);

struct NpmrcComparison {
    std::vector<std::string> new_keys;
    std::vector<std::string> new_lines;
    std::vector<std::string> differing_keys;
};
// Setting by setting: what the left-behind ".npmrc" has that the home's lacks or has otherwise.
NpmrcComparison compare_npmrc(const std::filesystem::path& left, const std::filesystem::path& home);

// Moves the leftover at `relative` into "<workspace home>/.caldrow-moved", at the next free name
// ("-2", "-3", … appended). Fails with "not a leftover" for a path that can't be one.
Result<void> put_aside(const std::filesystem::path& workspace_home, std::string_view relative);

struct MergeOutcome {
    std::uint32_t moved = 0;             // entries renamed into the home
    std::vector<std::string> conflicts;  // left in place: the home has something different
};
// Brings into the home what it lacks below `target`, renaming entries over; identical files and
// links stay where they are, differing ones are recorded as conflicts. Never replaces anything.
Result<void> merge_into_home(const std::filesystem::path& source, const std::filesystem::path& target,
                             const std::string& relative, MergeOutcome& outcome);

// Whether `relative` is made only of plain names (no root, no empty, "." or ".." component).
bool is_plain_relative(std::string_view relative);

}  // namespace caldrow
