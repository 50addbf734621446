#pragma once
// The workspace record as the store keeps it (field order is the file's key order).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace caldrow {

struct WorktreeInfo {
    std::string repo;
    std::string path;
    std::string branch;
};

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
};

}  // namespace caldrow
