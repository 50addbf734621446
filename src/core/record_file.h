#pragma once
// The file of a record store (workspaces, hosts, snippets): one way to load and save it, so that
// damage to the file costs the user as little as it can and is never silent.
// - It is read as every data file is (core/data_file.h): capped, without blocking, regular files
//   only and never through a link, a leading byte-order mark dropped.
// - A file that doesn't read is moved aside under its corrupt name, and every record that can
//   still be read from it is kept (support/json_salvage.h).
// - What went wrong is kept as the store's load issue, which the page shows.
// - A file that couldn't be moved aside, or is no file to read at all, is never replaced.
// - A failed save says what wasn't saved, why, and which file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// What went wrong with a store's file at start-up.
struct LoadIssue {
    std::string path;
    std::optional<std::string> backup;  // where the file was moved; none when it couldn't be
    std::string error;
    std::uint64_t recovered = 0;  // records kept from the damaged file
};

// How a store reads its file.
struct RecordFileReader {
    // The whole text with the file's strict rules, into the store's records (only when it reads).
    std::function<Result<void>(std::string_view text)> read;
    // What could still be read of a file that was read but didn't parse (salvage_json's value,
    // null when not even its top level opens), into the store's records; answers how many
    // records it kept.
    std::function<std::uint64_t(const Json& salvaged)> salvage;
};

struct RecordFileLoad {
    std::optional<LoadIssue> issue;
    bool in_place = false;  // the unusable file is still at its path: no save may replace it
    bool odd = false;       // it is no regular file, or too large: it stays exactly where it is
};

// Loads the file at `path` into a store through `reader`, creating its folder first (failures
// ignored). A missing file is no issue; nothing is written to standard error.
RecordFileLoad load_record_file(const std::filesystem::path& path, const RecordFileReader& reader);

// "couldn't read {path} ({error})", with " — moved to {backup}" when it was moved.
std::string load_issue_text(const LoadIssue& issue);

// The issue as the page reads it: {path, backup, error, recovered} in that order, or null.
Json load_issue_json(const std::optional<LoadIssue>& issue);

// Writes the whole text of a store's file (write_data_file). `refuse`: the file found at load
// must stay, and the write answers not_overwriting_sentence. A text past the load's cap is
// refused (os_error EFBIG), so nothing a store saves stops it loading. Failures are
// not_saved_sentence, with the errno they came from.
Result<void> write_record_file(const std::filesystem::path& path, std::string_view not_saved, bool refuse,
                               std::string_view text);

// "{not_saved}: {why}", naming the file and what to do: "The workspace wasn't saved: no space
// left on the disk holding /home/u/…/workspaces.json — free some space and try again".
// `not_saved` says what, as "The workspace wasn't saved".
std::string not_saved_sentence(std::string_view not_saved, const std::filesystem::path& path, const Error& error);

}  // namespace caldrow
