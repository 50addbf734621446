/*
 * Turns a worktree's location into JSON and back. Both directions use the same three keys, so an
 * object written here can be read again, and an absent worktree is written as null.
 */
#include "git/worktree_info.h"

#include <nlohmann/json.hpp>

#include "support/json_read.h"

namespace caldrow {

std::optional<std::string> WorktreeInfo::read(const Json& value, WorktreeInfo& out) {
    return FieldReader(value, "struct WorktreeInfo")
        .required("repo", out.repo)
        .required("path", out.path)
        .required("branch", out.branch)
        .reason();
}

Json worktree_info_json(const std::optional<WorktreeInfo>& worktree) {
    if (!worktree) return nullptr;
    Json json = Json::object();
    json["repo"] = worktree->repo;
    json["path"] = worktree->path;
    json["branch"] = worktree->branch;
    return json;
}

}  // namespace caldrow
