#pragma once
// The records of "hosts.json": saved SSH hosts, their groups, the forward rules beside them and
// the sync notes; the file's reader and byte-exact writer.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/forward_rule.h"
#include "support/json.h"
#include "support/result.h"

namespace caldrow {

// A reference to a key of the managed key folder.
struct KeyRef {
    std::optional<std::string> fingerprint;
    std::string name;

    static std::optional<std::string> read(const Json& value, KeyRef& out);
    bool operator==(const KeyRef&) const = default;
};

constexpr const char* kDefaultAuthMethod = "agent";

struct Host {
    std::string id;
    std::string label;
    std::string hostname;
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> identityFile;
    std::optional<std::string> jumpHost;
    std::optional<std::string> group;
    std::optional<std::string> os;
    std::optional<std::string> color;
    std::vector<std::string> tags;
    bool keepAlive = true;
    bool agentForward = false;
    bool x11Forward = false;
    bool compression = false;
    std::optional<std::string> onConnectCommand;
    std::vector<std::string> env;
    std::string authMethod = kDefaultAuthMethod;
    std::optional<std::string> certificateFile;
    std::int64_t position = 0;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> updatedAt;
    bool syncLocal = false;
    std::optional<KeyRef> identityKey;
    std::vector<std::string> mergedIds;
    bool targetUnconfirmed = false;

    static std::optional<std::string> read(const Json& value, Host& out);
    bool operator==(const Host&) const = default;
};

struct HostGroup {
    std::string name;
    std::optional<std::string> color;
    std::int64_t position = 0;
    std::optional<std::int64_t> updatedAt;

    static std::optional<std::string> read(const Json& value, HostGroup& out);
    bool operator==(const HostGroup&) const = default;
};

// Tombstones and the sync switch, kept beside the hosts for the sync engine.
using Tombstones = std::map<std::string, std::int64_t>;
struct SyncNotes {
    bool off = false;
    Tombstones deletedHosts;
    Tombstones deletedGroups;
    Tombstones deletedForwards;
    Tombstones excluded;
    Tombstones excludedForwards;

    static std::optional<std::string> read(const Json& value, SyncNotes& out);
    bool operator==(const SyncNotes&) const = default;
};

// The whole of "hosts.json".
struct HostsFile {
    std::vector<Host> hosts;
    std::vector<HostGroup> groups;
    bool groupsMigrated = false;
    std::vector<ForwardRule> forwards;
    bool forwardsMigrated = false;
    SyncNotes sync;

    static std::optional<std::string> read(const Json& value, HostsFile& out);
};

Json host_to_json(const Host& host);
Json group_to_json(const HostGroup& group);

// The strict whole-file reader: any unreadable member fails the whole file.
Result<HostsFile> parse_store_file(std::string_view text);
// One host out of an already parsed value, with the same rules.
Result<Host> read_host_from_value(const Json& value);
// What can still be used of a file the strict reader refused, from what salvage_json kept of it:
// every host, group and forward rule that reads on its own and every tombstone that reads
// (losing those would let sync bring deleted hosts back). Both migration flags stay false, so
// the page's cached groups and rules are adopted again beside what was saved.
HostsFile salvage_store_file(const Json& salvaged);

// The file's text: hosts by createdAt then id, groups by position then name, the rest as given.
std::string store_file_text(HostsFile file);

// Puts key -> time into a tombstone map and keeps at most 500 entries, dropping the oldest.
void record_tombstone(Tombstones& map, const std::string& key, std::int64_t time);

// "<what> may not begin with '-' (it would be parsed as an ssh option): <value>" for a value
// that ssh would read as an option; ok otherwise. `value` is quoted in the sentence.
Result<void> refuse_option_like(std::string_view what, std::string_view value);

}  // namespace caldrow
