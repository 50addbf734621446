/*
 * Loads and saves a store's file and words what went wrong. Loading tries the strict reader first;
 * if the file is damaged, whatever JSON can be salvaged from its text goes to the same store
 * through the reader's second callback. The resulting in_place flag tells the store that later
 * saves must pass `refuse` to write_record_file.
 */
#include "core/record_file.h"

#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_file.h"
#include "support/json_or_null.h"
#include "support/json_salvage.h"
#include "support/text.h"
#include "support/write_failure.h"

namespace caldrow {
namespace fs = std::filesystem;

RecordFileLoad load_record_file(const fs::path& path, const RecordFileReader& reader) {
    (void)create_parent_folders(path);  // a first start makes the folder

    // An empty type, since the reader's callback puts the records into the store itself and
    // load_data_file only needs to learn success or failure.
    struct Read {};
    auto loaded = load_data_file<Read>(path, [&](std::string_view text) -> Result<Read> {
        if (auto read = reader.read(text); !read) return std::unexpected(read.error());
        return Read{};
    });
    if (!loaded.damaged) return {};

    DamagedFile& damaged = *loaded.damaged;
    LoadIssue issue{path_text(path), std::nullopt, damaged.error, 0};
    // Without text, salvage isn't called and the count stays 0.
    if (damaged.text) issue.recovered = reader.salvage(salvage_json(*damaged.text));
    if (damaged.backup) issue.backup = path_text(*damaged.backup);
    RecordFileLoad out;
    out.in_place = !damaged.backup;
    out.odd = damaged.odd;
    out.issue = std::move(issue);
    return out;
}

std::string load_issue_text(const LoadIssue& issue) {
    std::string text = fmt::format("couldn't read {} ({})", issue.path, issue.error);
    if (issue.backup) text += fmt::format(" — moved to {}", *issue.backup);
    return text;
}

Json load_issue_json(const std::optional<LoadIssue>& issue) {
    if (!issue) return nullptr;
    Json json = Json::object();
    json["path"] = issue->path;
    json["backup"] = json_or_null(issue->backup);
    json["error"] = issue->error;
    json["recovered"] = issue->recovered;
    return json;
}

Result<void> write_record_file(const fs::path& path, std::string_view not_saved, bool refuse, std::string_view text) {
    Result<void> written = refuse ? Result<void>(fail(not_overwriting_sentence(path))) : write_data_file(path, text);
    // The errno travels along with the new sentence, so callers can still tell the cause apart.
    if (!written) return std::unexpected(Error(not_saved_sentence(not_saved, path, written.error()), written.error().os_error));
    return {};
}

std::string not_saved_sentence(std::string_view not_saved, const fs::path& path, const Error& error) {
    const std::string file = path_text(path);
    // Our own refusals and the writer's failures name the file already, or the folder it failed in.
    const std::string named = path.has_parent_path() ? path_text(path.parent_path()) : file;
    std::string why;
    // For /d/hosts.json, a message containing "/d" is used unchanged. Otherwise an errno is turned
    // into a sentence by write_failure, and a plain "bad" becomes "bad (/d/hosts.json)".
    if (error.message.find(named) != std::string::npos) {
        why = error.message;
    } else if (error.os_error != 0) {
        why = write_failure(path, error.os_error).message;
    } else {
        why = fmt::format("{} ({})", error.message, file);
    }
    return fmt::format("{}: {}", not_saved, why);
}

}  // namespace caldrow
