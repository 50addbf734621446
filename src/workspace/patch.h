#pragma once
// The partial change of workspace_update: every key optional; for the clearable keys null
// differs from absent.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "workspace/record.h"

namespace caldrow {

struct WorkspacePatch {
    std::optional<std::string> name;
    std::optional<std::string> agent;
    std::optional<std::string> color;
    Clearable<std::string> cwd;
    Clearable<std::string> group;
    Clearable<std::string> autoStartCommand;
    std::optional<std::map<std::string, std::string>> envVars;
    std::optional<std::string> layout;
    std::optional<double> mainFraction;
    std::optional<std::vector<double>> trackFractions;
    Clearable<std::vector<std::string>> worktreeCopy;
    Clearable<std::string> worktreeSetup;
    std::optional<bool> archived;

    // The argument reader's entry point: the reason of the first mismatch.
    static std::optional<std::string> read(const Json& value, WorkspacePatch& out);
};

inline constexpr std::size_t kMaxCopyPatterns = 50;

// The stored list of copy patterns made of what the user typed, or the refusal sentence.
Result<std::vector<std::string>> parse_copy_patterns(const std::vector<std::string>& given);

// Applies the patch to `workspace` (not touching updatedAt); the first refusal fails it.
Result<void> apply_patch(Workspace& workspace, const WorkspacePatch& patch);

}  // namespace caldrow
