#pragma once
// The snippet library: saved command lines with a name, kept in "snippets.json" in the data
// folder and rewritten as a whole after every change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record_file.h"
#include "support/json.h"
#include "support/result.h"

namespace caldrow {

struct Snippet {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> folder;
    bool favorite = false;
    std::int64_t createdAt = 0;

    // The file's rules: description and folder may be null or missing; tags and favorite may be
    // missing but not null; createdAt must be a whole signed 64-bit number.
    static std::optional<std::string> read(const Json& value, Snippet& out);
};

// The record with its keys in file order; absent description and folder written as null.
Json snippet_to_json(const Snippet& snippet);

// Reads "snippets.json" with the file's rules: {"snippets": [...]}, strict JSON, required
// id/name/command/createdAt, defaults for the rest. Any error makes the whole file unreadable.
Result<std::vector<Snippet>> parse_snippets_file(std::string_view text);

// The text "snippets.json" holds for these records (pretty, in the order given).
std::string snippets_file_text(const std::vector<Snippet>& records);

// The most one snippet's record may take in "snippets.json": a command line, not a file. The
// whole file is held to the load's cap as well (record_file.h).
inline constexpr std::size_t kSnippetLimit = 1u << 20;

// "A snippet can be at most 1 MiB; this one is 4 MiB — shorten its command or description",
// or nothing when the record fits.
Result<void> check_snippet_size(const Snippet& snippet);

// Stable sort by createdAt, oldest first.
void sort_by_created(std::vector<Snippet>& records);

class SnippetStore {
public:
    // `damaged`: the file found at load could not be used and could not be moved aside either;
    // it is moved aside before the first save replaces it.
    explicit SnippetStore(std::filesystem::path path, std::vector<Snippet> loaded = {}, bool damaged = false);
    // After a load: a damaged file left in place is moved aside before the first save, one that
    // is no file to read (a FIFO, a device, too large) is never replaced.
    SnippetStore(std::filesystem::path path, std::vector<Snippet> loaded, RecordFileLoad load);

    const std::filesystem::path& path() const { return path_; }
    // What went wrong with the file at start-up; fixed for the run.
    const std::optional<LoadIssue>& load_issue() const { return load_issue_; }
    bool refuses_writes() const { return refuse_writes_; }

    std::vector<Snippet> copy_all() const;
    void put(Snippet snippet);

    // Applies `change` to the record with that id under the lock. Answers the changed record and
    // a copy of every record sorted by createdAt; "unknown snippet: <id>" when there is none, or
    // the change's own failure (the record is then left as it was).
    Result<std::pair<Snippet, std::vector<Snippet>>> modify(const std::string& id,
                                                            const std::function<Result<void>(Snippet&)>& change);

    // Removes the record if present; answers the remaining records sorted by createdAt.
    std::vector<Snippet> erase(const std::string& id);

    // Called by the save before it writes: moves a damaged file found at load out of the way.
    // Answers a failure when the file is still there and could not be moved.
    Result<void> clear_damaged_file();

private:
    // Copies of every record in id order, or sorted by createdAt; called with mutex_ held.
    std::vector<Snippet> copy_locked() const;
    std::vector<Snippet> sorted_locked() const;

    std::filesystem::path path_;
    std::optional<LoadIssue> load_issue_;
    bool refuse_writes_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, Snippet> by_id_;
    std::mutex damaged_mutex_;
    bool damaged_ = false;
};

// Loads "snippets.json" at `path` as every record file loads (core/record_file.h): a missing file
// gives an empty store; from a damaged one, moved aside under its quarantine name so that the
// next save cannot destroy it, every snippet that still reads is kept, with the load issue and a
// line on standard error.
std::unique_ptr<SnippetStore> load_snippet_store(const std::filesystem::path& path);

// Writes the whole library through the atomic writer (mode 0600), creating the folder first.
// Failures say "The snippet wasn't saved: …".
Result<void> save_snippet_store(SnippetStore& store, const std::vector<Snippet>& records);

}  // namespace caldrow
