/*
 * Describes the program in front of a terminal from what /proc tells about the group's leader, and
 * writes the description as JSON, with null for an unknown folder.
 */
#include "proc/foreground.h"

#include <nlohmann/json.hpp>

#include "proc/process_info.h"

namespace caldrow {

void to_json(Json& out, const ForegroundProcess& process) {
    out = Json::object();
    out["pid"] = process.pid;
    out["args"] = process.args;
    out["cwd"] = process.cwd ? Json(*process.cwd) : Json();
    out["elapsedSecs"] = process.elapsedSecs;
}

std::optional<ForegroundProcess> describe_foreground(std::optional<pid_t> group,
                                                     std::optional<pid_t> shell_pid) {
    if (!group || *group <= 0) return std::nullopt;
    if (shell_pid && *group == *shell_pid) return std::nullopt;
    // Only the command line is required: an age that can't be read becomes 0, and an unreadable
    // folder stays unset.
    auto args = process_args(*group);
    if (!args) return std::nullopt;
    ForegroundProcess out;
    out.pid = *group;
    out.args = std::move(*args);
    out.elapsedSecs = process_elapsed_secs(*group).value_or(0);
    out.cwd = process_cwd(*group);
    return out;
}

}  // namespace caldrow
