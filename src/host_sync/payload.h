/*
 * Declares the payload structs and the calls that build, write and read them. A host to be sent
 * goes through host_payload_of and then write_host_payload; the read calls go the other way, from
 * a pulled record to a ReadPayload. Check its outcome first, because payload may be half filled
 * and hash is 0 unless the outcome is ok.
 */
#pragma once
// What a synced host, host group or port-forward rule carries in the change feed. Passwords,
// private keys, environment, on-connect command and forwarding flags never travel.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosts/records.h"
#include "support/json.h"
#include "sync/feed.h"

namespace caldrow {

struct HostData;

struct HostPayload {
    std::uint64_t schemaVersion = 1;
    std::string id;
    std::string label;
    std::string hostname;
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> group;
    std::optional<std::string> color;
    std::vector<std::string> tags;
    std::optional<std::string> os;
    std::string authMethod = kDefaultAuthMethod;
    std::optional<std::string> jumpHost;
    // Names the key by fingerprint and file name; the private key and its directory stay behind.
    std::optional<KeyRef> identityKey;
    bool keepAlive = true;
    bool agentForward = false;
    bool x11Forward = false;
    bool compression = false;
    std::optional<std::string> onConnectCommand;
    std::int64_t createdAt = 0;
    // Marks a host that is kept to its own machine; the payload is then hashed as
    // local_marker_text.
    bool local = false;
    std::vector<std::string> mergedIds;
};

struct HostGroupPayload {
    std::uint64_t schemaVersion = 1;
    // Also serves as the record id, so a renamed group is a new record.
    std::string name;
    std::optional<std::string> color;
    std::int64_t position = 0;
};

struct PortForwardPayload {
    std::uint64_t schemaVersion = 1;
    std::string id;
    std::string hostId;
    std::string kind;
    std::string spec = "null";  // compact JSON text
    std::optional<std::string> label;
};

std::string write_host_payload(const HostPayload& payload);
std::string write_group_payload(const HostGroupPayload& payload);
std::string write_forward_payload(const PortForwardPayload& payload);
// {"id":"<id>","local":true,"schemaVersion":1}
std::string local_marker_text(const std::string& id);

HostPayload host_payload_of(const Host& host, const KeyDirectory& keys);

// A pulled payload read back, normalised and hashed.
template <class P>
struct ReadPayload {
    // Schema version 2 or above is too_new; a missing payload, broken JSON or a field of the wrong
    // type is unreadable.
    enum class Outcome { ok, too_new, unreadable };
    Outcome outcome = Outcome::unreadable;
    P payload;
    std::uint64_t hash = 0;
};
ReadPayload<HostPayload> read_host_payload(const RemoteRecord& record);
ReadPayload<HostGroupPayload> read_group_payload(const RemoteRecord& record);
ReadPayload<PortForwardPayload> read_forward_payload(const RemoteRecord& record);

// local may be null, in which case the directory alone decides.
std::optional<std::string> resolve_key_ref(const std::optional<KeyRef>& ref, const Host* local, const KeyDirectory& keys);

}  // namespace caldrow
