#include "workspace/record_json.h"

#include <nlohmann/json.hpp>

#include "lib/record_fields.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {
namespace {

// Reads `key` into `into`; the first failure ends the record.
#define READ_INTO(into, expr)                                        \
    do {                                                             \
        auto read_ = (expr);                                         \
        if (!read_) return std::unexpected(std::move(read_.error())); \
        into = std::move(*read_);                                    \
    } while (0)

Json worktree_json(const std::optional<WorktreeInfo>& worktree) {
    if (!worktree) return nullptr;
    Json json = Json::object();
    json["repo"] = worktree->repo;
    json["path"] = worktree->path;
    json["branch"] = worktree->branch;
    return json;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Result<std::optional<WorktreeInfo>> read_worktree(const Json& object) {
    auto it = object.find("worktree");
    if (it == object.end() || it->is_null()) return std::optional<WorktreeInfo>();
    if (auto ok = expect_object(*it, "WorktreeInfo"); !ok) return std::unexpected(ok.error());
    WorktreeInfo info;
    READ_INTO(info.repo, required_field<std::string>(*it, "repo"));
    READ_INTO(info.path, required_field<std::string>(*it, "path"));
    READ_INTO(info.branch, required_field<std::string>(*it, "branch"));
    return std::optional<WorktreeInfo>(std::move(info));
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

Json write_workspace_file_record(const Workspace& w) {
    Json json = Json::object();
    json["id"] = w.id;
    json["name"] = w.name;
    json["agent"] = w.agent;
    json["color"] = w.color;
    json["cwd"] = optional_text(w.cwd);
    json["created_at"] = w.created_at;
    json["position"] = w.position;
    json["group"] = optional_text(w.group);
    json["autoStartCommand"] = optional_text(w.autoStartCommand);
    json["envVars"] = Json::object();
    for (const auto& [name, value] : w.envVars) json["envVars"][name] = value;
    json["layout"] = w.layout;
    json["mainFraction"] = w.mainFraction;
    json["trackFractions"] = Json::array();
    for (double fraction : w.trackFractions) json["trackFractions"].push_back(fraction);
    json["worktree"] = worktree_json(w.worktree);
    if (w.updatedAt) json["updatedAt"] = *w.updatedAt;
    json["syncShared"] = w.syncShared;
    if (w.localCwd) json["localCwd"] = *w.localCwd;
    if (w.deletedElsewhereAt) json["deletedElsewhereAt"] = *w.deletedElsewhereAt;
    if (w.teamBoard) json["teamBoard"] = *w.teamBoard;
    if (w.worktreeCopy) json["worktreeCopy"] = *w.worktreeCopy;
    if (w.worktreeSetup) json["worktreeSetup"] = *w.worktreeSetup;
    if (w.archived) json["archived"] = true;
    return json;
}

Result<Workspace> read_workspace_record(const Json& value) {
    if (auto ok = expect_object(value, "Workspace"); !ok) return std::unexpected(ok.error());
    using Text = std::optional<std::string>;
    using Time = std::optional<std::int64_t>;
    Workspace w;
    READ_INTO(w.id, required_field<std::string>(value, "id"));
    READ_INTO(w.name, required_field<std::string>(value, "name"));
    READ_INTO(w.agent, required_field<std::string>(value, "agent"));
    READ_INTO(w.color, required_field<std::string>(value, "color"));
    READ_INTO(w.cwd, field_or<Text>(value, "cwd", std::nullopt));
    READ_INTO(w.created_at, required_field<std::int64_t>(value, "created_at"));
    READ_INTO(w.position, field_or<std::int64_t>(value, "position", 0));
    READ_INTO(w.group, field_or<Text>(value, "group", std::nullopt));
    READ_INTO(w.autoStartCommand, field_or<Text>(value, "autoStartCommand", std::nullopt));
    READ_INTO(w.envVars, (field_or<std::map<std::string, std::string>>(value, "envVars", {})));
    READ_INTO(w.layout, field_or<std::string>(value, "layout", "auto"));
    READ_INTO(w.mainFraction, field_or<double>(value, "mainFraction", 0.66));
    READ_INTO(w.trackFractions, field_or<std::vector<double>>(value, "trackFractions", {}));
    READ_INTO(w.worktree, read_worktree(value));
    READ_INTO(w.updatedAt, field_or<Time>(value, "updatedAt", std::nullopt));
    READ_INTO(w.syncShared, field_or<bool>(value, "syncShared", false));
    READ_INTO(w.localCwd, field_or<Text>(value, "localCwd", std::nullopt));
    READ_INTO(w.deletedElsewhereAt, field_or<Time>(value, "deletedElsewhereAt", std::nullopt));
    READ_INTO(w.teamBoard, field_or<Text>(value, "teamBoard", std::nullopt));
    if (auto copy = value.find("worktreeCopy"); copy != value.end() && !copy->is_null()) {
        READ_INTO(w.worktreeCopy, required_field<std::vector<std::string>>(value, "worktreeCopy"));
    }
    READ_INTO(w.worktreeSetup, field_or<Text>(value, "worktreeSetup", std::nullopt));
    READ_INTO(w.archived, field_or<bool>(value, "archived", false));
    return w;
}

std::optional<std::string> local_folder(const Workspace& workspace) {
    if (auto local = non_blank(workspace.localCwd)) return local;
    return non_blank(workspace.cwd);
}

Json workspace_view(const Workspace& w) {
    Json json = Json::object();
    json["id"] = w.id;
    json["name"] = w.name;
    json["agent"] = w.agent;
    json["color"] = w.color;
    json["cwd"] = optional_text(local_folder(w));
    json["created_at"] = w.created_at;
    json["position"] = w.position;
    json["group"] = optional_text(w.group);
    json["autoStartCommand"] = optional_text(w.autoStartCommand);
    json["layout"] = w.layout;
    json["mainFraction"] = w.mainFraction;
    json["trackFractions"] = w.trackFractions;
    json["worktree"] = worktree_json(w.worktree);
    json["syncShared"] = w.syncShared;
    if (w.deletedElsewhereAt) json["deletedElsewhereAt"] = *w.deletedElsewhereAt;
    if (w.teamBoard) json["teamBoard"] = *w.teamBoard;
    if (w.worktreeCopy) json["worktreeCopy"] = *w.worktreeCopy;
    if (w.worktreeSetup) json["worktreeSetup"] = *w.worktreeSetup;
    if (w.archived) json["archived"] = true;
    return json;
}

Json workspace_views(const std::vector<Workspace>& workspaces) {
    Json list = Json::array();
    for (const auto& workspace : workspaces) list.push_back(workspace_view(workspace));
    return list;
}

std::string store_file_text(const std::vector<Workspace>& records, const Bookkeeping& bookkeeping) {
    Json file = Json::object();
    file["workspaces"] = Json::array();
    for (const auto& record : records) file["workspaces"].push_back(write_workspace_file_record(record));
    if (!bookkeeping.deleted.empty()) {
        file["deleted"] = Json::object();
        for (const auto& [id, at] : bookkeeping.deleted) file["deleted"][id] = at;
    }
    if (!bookkeeping.excluded.empty()) {
        file["excluded"] = Json::object();
        for (const auto& [id, entry] : bookkeeping.excluded) {
            file["excluded"][id] = Json{{"name", entry.name}, {"at", entry.at}};
        }
    }
    if (bookkeeping.repull) file["repull"] = true;
    if (!bookkeeping.unshared.empty()) {
        file["unshared"] = Json::object();
        for (const auto& [id, record] : bookkeeping.unshared) file["unshared"][id] = write_workspace_file_record(record);
    }
    return write_pretty(file);
}

Result<StoreFile> read_store_file(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (auto ok = expect_object(*parsed, "StoreFile"); !ok) return std::unexpected(ok.error());
    StoreFile file;
    auto list = parsed->find("workspaces");
    if (list == parsed->end()) return fail("missing field `workspaces`");
    if (!list->is_array()) return fail(invalid_type(*list, "a sequence"));
    for (const auto& item : *list) {
        auto record = read_workspace_record(item);
        if (!record) return std::unexpected(record.error());
        file.workspaces.push_back(std::move(*record));
    }
    READ_INTO(file.bookkeeping.deleted, (field_or<std::map<std::string, std::int64_t>>(*parsed, "deleted", {})));
    if (auto excluded = parsed->find("excluded"); excluded != parsed->end()) {
        if (!excluded->is_object()) return fail(invalid_type(*excluded, "a map"));
        for (const auto& [id, entry] : excluded->items()) {
            if (auto ok = expect_object(entry, "Excluded"); !ok) return std::unexpected(ok.error());
            Excluded item;
            READ_INTO(item.name, required_field<std::string>(entry, "name"));
            READ_INTO(item.at, required_field<std::int64_t>(entry, "at"));
            file.bookkeeping.excluded[id] = std::move(item);
        }
    }
    READ_INTO(file.bookkeeping.repull, field_or<bool>(*parsed, "repull", false));
    if (auto unshared = parsed->find("unshared"); unshared != parsed->end()) {
        if (!unshared->is_object()) return fail(invalid_type(*unshared, "a map"));
        for (const auto& [id, entry] : unshared->items()) {
            auto record = read_workspace_record(entry);
            if (!record) return std::unexpected(record.error());
            file.bookkeeping.unshared[id] = std::move(*record);
        }
    }
    return file;
}

}  // namespace caldrow
