#pragma once
// The change feed of the account service: pushing changed records, pulling pages of records that
// changed elsewhere, and the small values every synced collection shares (record keys, times,
// record ids, SSH key fingerprints).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/api_error.h"
#include "support/json.h"

namespace caldrow {

struct AuthState;

struct PushChange {
    std::string collection;
    std::string recordId;
    bool deleted = false;
    std::optional<std::string> payload;  // none for a deletion: the key is left out
    std::string clientUpdatedAt;
};

struct PushBody {
    std::string deviceId;
    std::vector<PushChange> changes;
};

struct PushResp {
    std::int64_t cursor = 0;
    std::int32_t applied = 0;
    std::int32_t conflicted = 0;

    static std::optional<std::string> read(const Json& value, PushResp& out);
};

struct RemoteRecord {
    std::string collection;
    std::string recordId;
    std::int64_t revision = 0;
    bool deleted = false;
    std::optional<std::string> payload;
    std::optional<std::string> updatedByDevice;
    std::optional<std::string> clientUpdatedAt;

    static std::optional<std::string> read(const Json& value, RemoteRecord& out);
};

struct ChangesResp {
    std::vector<RemoteRecord> changes;
    std::int64_t cursor = 0;
    bool hasMore = false;

    static std::optional<std::string> read(const Json& value, ChangesResp& out);
};

inline constexpr int kPullPageSize = 200;

// A task record's payload at most: the largest the feed carries.
inline constexpr std::size_t kTaskPayloadLimit = 256'000;

// The cap on one pull page's reply: every record of a full page at the largest payload. A payload
// travels as a JSON string, whose quotes and backslashes take two bytes each, so it is counted
// twice; each record's other members and the reply's envelope come on top.
inline constexpr std::uint64_t kPullReplyCap = kPullPageSize * (2 * kTaskPayloadLimit + 1024) + 64 * 1024;

// The collections of the feed.
inline constexpr const char* kWorkspaces = "workspaces";
inline constexpr const char* kHosts = "hosts";
inline constexpr const char* kGroups = "hostGroups";
inline constexpr const char* kForwards = "portForwards";

// The compact JSON text of a push.
std::string push_body_text(const PushBody& body);
// "since=<cursor>&limit=200".
std::string pull_query(std::int64_t cursor);

// One push or one page of the pull, through the authorised call (a refused token is refreshed
// once; a second refusal is a failure with status 401).
ApiResult<PushResp> push_changes(AuthState& auth, const PushBody& body);
ApiResult<ChangesResp> pull_changes(AuthState& auth, std::int64_t cursor);

// "<collection>/<recordId>".
std::string record_key(std::string_view collection, std::string_view id);

// 1 to `max` characters of ASCII letters, digits, "_" and "-".
bool is_record_id(std::string_view id, std::size_t max = 128);

// Sync times: microseconds since the epoch. `parse_timestamp` reads RFC 3339 and the sync time
// format with or without fraction (no offset means UTC); `parse_client_time` takes only the two
// forms without an offset.
std::optional<std::int64_t> parse_timestamp(std::string_view text);
std::optional<std::int64_t> parse_client_time(std::string_view text);
std::string now_sync_time();
// Milliseconds since the epoch in the sync time format; the current time when out of range.
std::string format_millis(std::int64_t millis);
// `millis` is strictly later than `micros`; false without `millis`, true without `micros`.
bool millis_after(std::optional<std::int64_t> millis, std::optional<std::int64_t> micros);

// The local SSH keys as (fingerprint, private key path) pairs.
using KeyDirectory = std::vector<std::pair<std::string, std::string>>;

// "SHA256:<base64 of the SHA-256 of the key data>" for an OpenSSH public key line.
std::optional<std::string> public_key_fingerprint(std::string_view text);
// The fingerprint of "<path>.pub" ("~/" taken from the home folder).
std::optional<std::string> fingerprint_of_key(std::string_view path);
std::optional<std::string> key_for_fingerprint(const KeyDirectory& keys, std::string_view fingerprint);
// The key pairs found in `roots`, in path order per folder.
KeyDirectory build_key_directory(const std::vector<std::filesystem::path>& roots);

}  // namespace caldrow
