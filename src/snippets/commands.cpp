/*
 * Answers the page's snippet commands from a SnippetStore and the file behind it. The dispatcher's
 * JSON is read into SnippetInput or SnippetPatch, the fields are cleaned and checked, and the
 * resulting record goes back as JSON. The order of memory and file differs: creating writes the
 * file first, while updating and deleting change the store first and then save what it hands back.
 */
#include "snippets/commands.h"

#include <algorithm>
#include <cerrno>

#include "core/command.h"
#include "snippets/store.h"
#include "support/ids.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

// Only name and command must be sent. The name is not yet trimmed or checked here; snippet_create
// does that.
struct SnippetInput {
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> folder;

    static Reason read(const Json& v, SnippetInput& out) {
        return FieldReader(v, "struct SnippetInput")
            .required("name", out.name)
            .required("command", out.command)
            .optional("description", out.description)
            .optional("tags", out.tags)
            .optional("folder", out.folder)
            .reason();
    }
};

// A field that wasn't sent leaves the snippet's value alone. Description and folder can also be
// cleared, so they need a third case beside not sent and sent with a text.
struct SnippetPatch {
    std::optional<std::string> name;
    std::optional<std::string> command;
    Clearable<std::string> description;
    std::optional<std::vector<std::string>> tags;
    Clearable<std::string> folder;
    std::optional<bool> favorite;

    static Reason read(const Json& v, SnippetPatch& out) {
        return FieldReader(v, "struct SnippetPatch")
            .optional("name", out.name)
            .optional("command", out.command)
            .optional("tags", out.tags)
            .optional("favorite", out.favorite)
            .clearable("description", out.description)
            .clearable("folder", out.folder)
            .reason();
    }
};

// A snippet's name as it is kept: trimmed, and never blank.
Result<std::string> clean_name(const std::string& name) {
    auto trimmed = trim_unicode(name);
    if (trimmed.empty()) return fail("Snippet name cannot be empty");
    return std::string(trimmed);
}

Result<Json> snippet_list(SnippetStore& store) {
    auto all = store.copy_all();
    std::sort(all.begin(), all.end(), [](const Snippet& a, const Snippet& b) {
        // std::sort may swap equal elements, so the id settles ties: two snippets created in the
        // same millisecond are listed in the same order each time.
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    Json out = Json::array();
    for (const auto& s : all) out.push_back(snippet_to_json(s));
    return out;
}

Result<Json> snippet_create(SnippetStore& store, SnippetInput input) {
    Snippet s;
    s.id = uuid_v4();
    // A clock set before 1970 gives a negative time, which is kept as 0.
    s.createdAt = std::max<std::int64_t>(now_millis(), 0);
    // The same check that updating and deleting make on the id they are given, so a snippet that
    // is created can also be reached by them.
    if (auto id = check_id("snippet", s.id); !id) return std::unexpected(id.error());
    auto name = clean_name(input.name);
    if (!name) return std::unexpected(name.error());
    s.name = std::move(*name);
    s.command = std::move(input.command);
    s.description = trimmed_non_blank(input.description);
    s.tags = without_blank(std::move(input.tags));
    s.folder = trimmed_non_blank(input.folder);
    s.favorite = false;
    // Measured after trimming and dropping blank tags, on the record as it will be kept.
    if (auto fits = check_snippet_size(s); !fits) return pass_error(fits);

    // Works on a copy: if the save fails, the store is as it was and the caller gets the error.
    auto all = store.copy_all();
    all.push_back(s);
    sort_by_created(all);
    // The store takes the record only once the file holds it.
    if (auto saved = save_snippet_store(store, all); !saved) return std::unexpected(saved.error());
    store.put(s);
    return snippet_to_json(s);
}

// Changes the record inside the store's modify, then saves. On success `changed` holds the updated
// snippet for the answer and the contents to write to the file.
Result<Json> snippet_update(SnippetStore& store, std::string id, SnippetPatch patch) {
    if (auto checked = check_id("snippet", id); !checked) return std::unexpected(checked.error());
    std::optional<Snippet> before;
    auto changed = store.modify(id, [&](Snippet& s) -> Result<void> {
        // Copied before the first assignment, since the fields below are changed in place; this is
        // what goes back when the file can't hold the result.
        before = s;
        if (patch.name) {
            auto name = clean_name(*patch.name);
            if (!name) return std::unexpected(name.error());
            s.name = std::move(*name);
        }
        if (patch.command) s.command = *patch.command;
        // The test asks whether the field was sent; the value inside may itself be empty, and then
        // the description is removed.
        if (patch.description) s.description = trimmed_non_blank(*patch.description);
        if (patch.tags) s.tags = without_blank(*patch.tags);
        if (patch.folder) s.folder = trimmed_non_blank(*patch.folder);
        if (patch.favorite) s.favorite = *patch.favorite;
        // The limit is for the whole record, so it is checked once all the patch's fields are in.
        return check_snippet_size(s);
    });
    if (!changed) return std::unexpected(changed.error());
    // A failed save keeps the change in memory; the next successful save writes it. One the file
    // could never hold is taken back, or it would be refused again with every later save.
    if (auto saved = save_snippet_store(store, changed->second); !saved) {
        if (saved.error().os_error == EFBIG && before) store.put(std::move(*before));
        return std::unexpected(saved.error());
    }
    return snippet_to_json(changed->first);
}

Result<void> snippet_delete(SnippetStore& store, std::string id) {
    if (auto checked = check_id("snippet", id); !checked) return std::unexpected(checked.error());
    // The erase runs first, as its result is what gets saved. If the save then fails, the caller
    // gets the error although the store has already let the snippet go.
    return save_snippet_store(store, store.erase(id));
}

Result<Json> snippet_load_issue(SnippetStore& store) { return load_issue_json(store.load_issue()); }

}  // namespace

// The names in braces follow the order of each handler's parameters after the store: for
// snippet_update, "id" fills the string and "patch" the SnippetPatch. A new parameter needs its
// name at the same place.
void register_snippet_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "snippet_list", {}, snippet_list);
    sync_command(dispatcher, "snippet_load_issue", {}, snippet_load_issue);
    sync_command(dispatcher, "snippet_create", {"input"}, snippet_create);
    sync_command(dispatcher, "snippet_update", {"id", "patch"}, snippet_update);
    sync_command(dispatcher, "snippet_delete", {"id"}, snippet_delete);
}

}  // namespace caldrow
