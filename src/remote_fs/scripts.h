#pragma once
// Remote file operations as short POSIX sh scripts piped into the host's shell: the path checks,
// the four scripts, and how their output becomes a result word, a listing or a sentence.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proc/deadline.h"
#include "remote_sftp/listing.h"
#include "remote_sftp/session.h"
#include "support/result.h"

namespace caldrow {

Result<RemotePath> split_remote_path(std::string_view text);
Result<RemotePath> check_change_path(std::string_view text, bool allow_root);
Result<void> check_entry_name(std::string_view name);
Result<RemotePath> sibling_path(const RemotePath& path, std::string_view name);
// "/a/b", or "~/a/b" for a path relative to the login folder.
std::string remote_display_path(const RemotePath& path);
// A path for a script: its shell form in single quotes, a quote written '\''.
std::string script_quote(const RemotePath& path);

std::string new_marker();
std::string remote_script(std::string_view marker, std::string_view body);
std::string mkdir_script(std::string_view marker, const RemotePath& path);
std::string delete_script(std::string_view marker, const RemotePath& path, bool recursive);
std::string rename_script(std::string_view marker, const RemotePath& from, const RemotePath& to);
std::string list_script(std::string_view marker, const RemotePath& folder);

std::optional<std::string_view> find_remote_marker(std::string_view out, std::string_view marker);
std::vector<std::string_view> split_result_records(std::string_view text);

// A result word ("ok", "missing", …), or the sentence for a run that gave none.
Result<std::string> script_outcome(const CappedOutput& output, std::string_view marker);

struct ListingTooMany {};
struct ListingNoMarker {};
struct ListingNoResult {};
struct ListingWord {
    std::string word;
};
using ListingResult = std::variant<std::vector<RemoteEntry>, ListingTooMany, ListingNoMarker, ListingWord, ListingNoResult>;
ListingResult read_listing(const CappedOutput& output, std::string_view marker);
std::optional<RemoteEntry> parse_entry_record(std::string_view record, int radix);

std::string no_marker_error(const CappedOutput& output);
std::string sftp_also_failed_error(const CappedOutput& output, std::string_view sftp_error);

}  // namespace caldrow
