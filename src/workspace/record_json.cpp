/*
 * Converts workspaces between their record structs and JSON. Writing starts at
 * write_workspace_file_record, which serves both the store file and, with some keys taken out, the
 * views. Reading goes through the FieldReader chains of Workspace::read, Excluded::read and
 * read_store_file, which end in a reason when something doesn't fit. The writers and readers name
 * the same keys separately, so a new stored field has to be added on both sides or it is lost on
 * the next load.
 */
#include "workspace/record_json.h"

#include <nlohmann/json.hpp>

#include "support/json_or_null.h"
#include "support/json_read.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {

Json write_workspace_file_record(const Workspace& w) {
    Json json = Json::object();
    json["id"] = w.id;
    json["name"] = w.name;
    json["agent"] = w.agent;
    json["color"] = w.color;
    // Keys set through json_or_null are written even without a value; those behind an `if` further
    // down are left out instead.
    json["cwd"] = json_or_null(w.cwd);
    json["created_at"] = w.created_at;
    json["position"] = w.position;
    json["group"] = json_or_null(w.group);
    json["autoStartCommand"] = json_or_null(w.autoStartCommand);
    // Created before the loop so that a workspace without variables still gets an empty object.
    // The same goes for the trackFractions array.
    json["envVars"] = Json::object();
    for (const auto& [name, value] : w.envVars) json["envVars"][name] = value;
    json["layout"] = w.layout;
    json["mainFraction"] = w.mainFraction;
    json["trackFractions"] = Json::array();
    for (double fraction : w.trackFractions) json["trackFractions"].push_back(fraction);
    json["worktree"] = worktree_info_json(w.worktree);
    if (w.updatedAt) json["updatedAt"] = *w.updatedAt;
    json["syncShared"] = w.syncShared;
    if (w.localCwd) json["localCwd"] = *w.localCwd;
    if (w.deletedElsewhereAt) json["deletedElsewhereAt"] = *w.deletedElsewhereAt;
    if (w.teamBoard) json["teamBoard"] = *w.teamBoard;
    if (w.worktreeCopy) json["worktreeCopy"] = *w.worktreeCopy;
    if (w.worktreeSetup) json["worktreeSetup"] = *w.worktreeSetup;
    // Written only when true; Workspace::read doesn't require the key, so its absence is accepted.
    if (w.archived) json["archived"] = true;
    return json;
}

std::optional<std::string> Workspace::read(const Json& value, Workspace& w) {
    // Only id, name, agent, color and created_at are required. A record lacking one of them is
    // refused, and salvage in the store drops it when it reads a damaged file record by record.
    return FieldReader(value, "struct Workspace")
        .required("id", w.id)
        .required("name", w.name)
        .required("agent", w.agent)
        .required("color", w.color)
        .optional("cwd", w.cwd)
        .required("created_at", w.created_at)
        .optional("position", w.position)
        .optional("group", w.group)
        .optional("autoStartCommand", w.autoStartCommand)
        .optional("envVars", w.envVars)
        .optional("layout", w.layout)
        .optional("mainFraction", w.mainFraction)
        .optional("trackFractions", w.trackFractions)
        .optional("worktree", w.worktree)
        .optional("updatedAt", w.updatedAt)
        .optional("syncShared", w.syncShared)
        .optional("localCwd", w.localCwd)
        .optional("deletedElsewhereAt", w.deletedElsewhereAt)
        .optional("teamBoard", w.teamBoard)
        .optional("worktreeCopy", w.worktreeCopy)
        .optional("worktreeSetup", w.worktreeSetup)
        .optional("archived", w.archived)
        .reason();
}

Result<Workspace> read_workspace_record(const Json& value) { return read_record<Workspace>(value); }

std::optional<std::string> local_folder(const Workspace& workspace) {
    // A blank localCwd counts as not set: with localCwd "  " and cwd " /srv/a " the answer is
    // "/srv/a".
    if (auto local = trimmed_non_blank(workspace.localCwd)) return local;
    return trimmed_non_blank(workspace.cwd);
}

Json workspace_view(const Workspace& w) {
    // The stored form less envVars (asked for on their own), updatedAt, and localCwd (which cwd
    // stands for here); the other keys keep their order.
    Json json = write_workspace_file_record(w);
    // Since the view starts from the stored form, a field newly added there shows up in the
    // answers too unless it is erased here.
    json.erase("envVars");
    json.erase("updatedAt");
    json.erase("localCwd");
    // Replaces the stored cwd, and gives null when neither folder is usable.
    json["cwd"] = json_or_null(local_folder(w));
    return json;
}

Json workspace_views(const std::vector<Workspace>& workspaces) {
    Json list = Json::array();
    for (const auto& workspace : workspaces) list.push_back(workspace_view(workspace));
    return list;
}

std::string store_file_text(const std::vector<Workspace>& records, const Bookkeeping& bookkeeping) {
    Json file = Json::object();
    // Written even when there are no records, because read_store_file requires the key.
    file["workspaces"] = Json::array();
    for (const auto& record : records) file["workspaces"].push_back(write_workspace_file_record(record));
    // Each bookkeeping section appears only when it holds something, which fits the reader, where
    // all of them are optional.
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
        // Unshared records use the same stored form as the main list, so both are read back by the
        // same rules.
        for (const auto& [id, record] : bookkeeping.unshared) file["unshared"][id] = write_workspace_file_record(record);
    }
    return write_pretty(file);
}

std::optional<std::string> Excluded::read(const Json& value, Excluded& out) {
    return FieldReader(value, "struct Excluded").required("name", out.name).required("at", out.at).reason();
}

Result<StoreFile> read_store_file(std::string_view text) {
    auto parsed = parse_strict(text);
    // Text that isn't accepted as JSON fails here, before any field is looked at.
    if (!parsed) return std::unexpected(parsed.error());
    StoreFile file;
    auto reason = FieldReader(*parsed, "struct StoreFile")
                      .required("workspaces", file.workspaces)
                      .optional("deleted", file.bookkeeping.deleted)
                      .optional("excluded", file.bookkeeping.excluded)
                      .optional("repull", file.bookkeeping.repull)
                      .optional("unshared", file.bookkeeping.unshared)
                      .reason();
    // The StoreFile is a local that is dropped on a mismatch, so callers get either the whole file
    // or an error, never part of the records.
    if (reason) return fail(std::move(*reason));
    return file;
}

}  // namespace caldrow
