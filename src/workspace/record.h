#pragma once
// The workspace record as the store keeps it (field order is the file's key order).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/worktree_info.h"
#include "support/json.h"

namespace caldrow {

struct Workspace {
    std::string id;
    std::string name;
    std::string agent;
    std::string color;
    std::optional<std::string> cwd;
    std::int64_t created_at = 0;
    std::int64_t position = 0;
    std::optional<std::string> group;
    std::optional<std::string> autoStartCommand;
    std::map<std::string, std::string> envVars;
    std::string layout = "auto";
    double mainFraction = 0.66;
    std::vector<double> trackFractions;
    std::optional<WorktreeInfo> worktree;
    std::optional<std::int64_t> updatedAt;
    bool syncShared = false;
    std::optional<std::string> localCwd;
    std::optional<std::int64_t> deletedElsewhereAt;
    std::optional<std::string> teamBoard;
    std::optional<std::vector<std::string>> worktreeCopy;
    std::optional<std::string> worktreeSetup;
    bool archived = false;

    // The stored form's rules (required keys, exact types, unknown keys ignored).
    static std::optional<std::string> read(const Json& value, Workspace& out);
};

// A shared workspace removed from this machine only: its name and when.
struct Excluded {
    std::string name;
    std::int64_t at = 0;

    static std::optional<std::string> read(const Json& value, Excluded& out);
};

// The sync bookkeeping kept beside the records in "workspaces.json". std::map keeps the ids in
// ascending byte order, the order the file lists them in.
struct Bookkeeping {
    std::map<std::string, std::int64_t> deleted;      // deleted everywhere here: id to time
    std::map<std::string, Excluded> excluded;         // removed from this machine only
    std::map<std::string, Workspace> unshared;        // deleted while not shared (at most 100)
    bool repull = false;                              // pull the whole change feed again
};

}  // namespace caldrow
