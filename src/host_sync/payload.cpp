/*
 * Turns hosts, groups and forward rules into compact JSON text for sync, and reads pulled records
 * back into the same structs. Both directions meet in the hash: a reader fills a payload,
 * overrides what must not come from the sender, then hashes the text the matching writer gives for
 * it. Equal content therefore hashes alike whether it was written here or pulled, which is how
 * push can tell that nothing changed. Identity keys travel as a fingerprint and a name, and
 * resolve_key_ref turns such a reference back into a key file of this machine.
 */
#include "host_sync/payload.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/json_read.h"
#include "support/json_or_null.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "workspace/sync_payload.h"

namespace caldrow {
namespace {

Json key_ref_json(const std::optional<KeyRef>& ref) {
    if (!ref) return nullptr;
    return Json{{"fingerprint", json_or_null(ref->fingerprint)}, {"name", ref->name}};
}

Json host_payload_json(const HostPayload& p) {
    return Json{{"schemaVersion", p.schemaVersion},
                {"id", p.id},
                {"label", p.label},
                {"hostname", p.hostname},
                {"port", p.port},
                {"username", p.username},
                {"group", json_or_null(p.group)},
                {"color", json_or_null(p.color)},
                {"tags", p.tags},
                {"os", json_or_null(p.os)},
                {"authMethod", p.authMethod},
                {"jumpHost", json_or_null(p.jumpHost)},
                {"identityKey", key_ref_json(p.identityKey)},
                {"keepAlive", p.keepAlive},
                {"agentForward", p.agentForward},
                {"x11Forward", p.x11Forward},
                {"compression", p.compression},
                {"onConnectCommand", json_or_null(p.onConnectCommand)},
                {"createdAt", p.createdAt},
                {"local", p.local},
                {"mergedIds", p.mergedIds}};
}

// The payload object of a pulled record, or why it can't be read.
template <class P>
std::optional<Json> payload_object(const RemoteRecord& record, ReadPayload<P>& out) {
    // Set up front so that the early returns below report unreadable; the version check and finish
    // are what replace it.
    out.outcome = ReadPayload<P>::Outcome::unreadable;
    if (!record.payload) return std::nullopt;
    auto parsed = parse_strict(*record.payload);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (auto it = parsed->find("schemaVersion"); it != parsed->end()) {
        if ((it->is_number_unsigned() || it->is_number_integer()) && !it->is_number_float()) {
            // The sign is tested before the value is read as unsigned, since -1 would turn into a
            // huge number and pass for a newer schema. Version 2 gives too_new, while 1, 0, -1 or
            // a missing version go on to the field checks.
            const bool negative = it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0;
            if (!negative && it->get<std::uint64_t>() >= 2) {
                out.outcome = ReadPayload<P>::Outcome::too_new;
                return std::nullopt;
            }
        }
    }
    return std::move(*parsed);
}

template <class P>
void finish(ReadPayload<P>& out, const std::string& text) {
    // Call this last, once the payload is normalised. The text hashed is the rewritten one, not
    // the record's own, so spacing, key order or unknown fields in the pulled JSON don't affect
    // the hash.
    out.outcome = ReadPayload<P>::Outcome::ok;
    out.hash = record_hash(text);
}

}  // namespace

std::string write_host_payload(const HostPayload& payload) { return write_compact(host_payload_json(payload)); }

std::string write_group_payload(const HostGroupPayload& p) {
    return write_compact(
        Json{{"schemaVersion", p.schemaVersion}, {"name", p.name}, {"color", json_or_null(p.color)}, {"position", p.position}});
}

std::string write_forward_payload(const PortForwardPayload& p) {
    // The spec is held as text but sent as a nested JSON value, not as a quoted string. Text that
    // doesn't parse goes out as null.
    Json spec = parse_reply(p.spec).value_or(Json(nullptr));
    return write_compact(Json{{"schemaVersion", p.schemaVersion},
                              {"id", p.id},
                              {"hostId", p.hostId},
                              {"kind", p.kind},
                              {"spec", spec},
                              {"label", json_or_null(p.label)}});
}

std::string local_marker_text(const std::string& id) {
    return write_compact(Json{{"id", id}, {"local", true}, {"schemaVersion", 1}});
}

// Leaves agentForward, x11Forward, onConnectCommand and local at their defaults, so they are
// written as false or null whatever the host holds. read_host_payload resets the first three to
// the same values, which keeps the hashes of both paths comparable.
HostPayload host_payload_of(const Host& host, const KeyDirectory& keys) {
    (void)keys;
    HostPayload p;
    p.id = host.id;
    p.label = host.label;
    p.hostname = host.hostname;
    p.port = host.port;
    p.username = host.username;
    p.group = host.group;
    p.color = host.color;
    p.tags = host.tags;
    p.os = host.os;
    p.authMethod = host.authMethod;
    p.jumpHost = host.jumpHost;
    p.keepAlive = host.keepAlive;
    p.compression = host.compression;
    p.createdAt = host.createdAt;
    p.mergedIds = host.mergedIds;

    const std::string file = host.identityFile ? std::string(trim_unicode(*host.identityFile)) : std::string();
    // Without a key file here, the stored reference is passed on, so a host whose key this machine
    // lacks doesn't lose it for the others.
    if (file.empty()) {
        p.identityKey = host.identityKey;
        return p;
    }
    const auto print = fingerprint_of_key(file);
    // A file that matches the stored fingerprint keeps the stored name. If the reference says
    // id_work and the same key lies here as id_rsa, id_work still goes out; otherwise each
    // machine's own file name would change the hash. A reference without a fingerprint doesn't
    // match.
    if (host.identityKey && host.identityKey->fingerprint && print == host.identityKey->fingerprint) {
        p.identityKey = host.identityKey;
        return p;
    }
    const std::filesystem::path path(file);
    // Sends the last path component and not the directory: /keys/id_work becomes id_work. A path
    // ending in a slash has no such component and is used whole.
    const std::string name = path.has_filename() ? path.filename().string() : file;
    p.identityKey = KeyRef{print, name};
    return p;
}

ReadPayload<HostPayload> read_host_payload(const RemoteRecord& record) {
    ReadPayload<HostPayload> out;
    auto object = payload_object(record, out);
    if (!object) return out;
    HostPayload& p = out.payload;
    p.port = 22;
    p.authMethod = kDefaultAuthMethod;
    p.keepAlive = true;
    auto reason = FieldReader(*object, "struct HostPayload")
                      .optional("label", p.label)
                      .optional("hostname", p.hostname)
                      .optional("port", p.port)
                      .optional("username", p.username)
                      .optional("group", p.group)
                      .optional("color", p.color)
                      .optional("tags", p.tags)
                      .optional("os", p.os)
                      .optional("authMethod", p.authMethod)
                      .optional("jumpHost", p.jumpHost)
                      .optional("identityKey", p.identityKey)
                      .optional("keepAlive", p.keepAlive)
                      .optional("compression", p.compression)
                      .optional("createdAt", p.createdAt)
                      .optional("local", p.local)
                      .optional("mergedIds", p.mergedIds)
                      .reason();
    if (reason) return out;
    // Not read, only checked for type: a wrong one still makes the payload unreadable.
    bool ignored_flag = false;
    std::optional<std::string> ignored_text;
    std::string ignored_id;
    if (FieldReader(*object, "struct HostPayload")
            .optional("agentForward", ignored_flag)
            .optional("x11Forward", ignored_flag)
            .optional("onConnectCommand", ignored_text)
            .optional("id", ignored_id)
            .reason()) {
        return out;
    }
    p.schemaVersion = 1;
    // The record's id wins over the one inside the payload, which was checked for type and
    // dropped, so a payload can't pass itself off as another host.
    p.id = record.recordId;
    p.agentForward = false;
    p.x11Forward = false;
    p.onConnectCommand.reset();
    // A local record is hashed as the short marker, the same text push sends for a host that
    // became local, so its other fields don't count.
    finish(out, p.local ? local_marker_text(p.id) : write_host_payload(p));
    return out;
}

ReadPayload<HostGroupPayload> read_group_payload(const RemoteRecord& record) {
    ReadPayload<HostGroupPayload> out;
    auto object = payload_object(record, out);
    if (!object) return out;
    std::string ignored_name;
    // The name in the payload is read into a throwaway for its type; the group is named after the
    // record id below.
    if (FieldReader(*object, "struct HostGroupPayload")
            .optional("name", ignored_name)
            .optional("color", out.payload.color)
            .optional("position", out.payload.position)
            .reason()) {
        return out;
    }
    out.payload.name = record.recordId;
    finish(out, write_group_payload(out.payload));
    return out;
}

ReadPayload<PortForwardPayload> read_forward_payload(const RemoteRecord& record) {
    ReadPayload<PortForwardPayload> out;
    auto object = payload_object(record, out);
    if (!object) return out;
    PortForwardPayload& p = out.payload;
    std::string ignored_id;
    if (FieldReader(*object, "struct PortForwardPayload")
            .optional("id", ignored_id)
            .optional("hostId", p.hostId)
            .optional("kind", p.kind)
            .optional("label", p.label)
            .reason()) {
        return out;
    }
    // Writing the spec again in compact form evens out its spacing before hashing. A record
    // without one keeps the default text null.
    if (auto it = object->find("spec"); it != object->end()) p.spec = write_compact(*it);
    p.id = record.recordId;
    finish(out, write_forward_payload(p));
    return out;
}

// Tries the local host's own file first, so a host keeps its path even when the directory knows
// another file with the same key. After that the fingerprint is looked up in the directory. A
// reference with a name but no fingerprint resolves to nothing, as a name doesn't prove which key
// is meant.
std::optional<std::string> resolve_key_ref(const std::optional<KeyRef>& ref, const Host* local, const KeyDirectory& keys) {
    if (!ref) return std::nullopt;
    if (local && local->identityFile && ref->fingerprint && fingerprint_of_key(*local->identityFile) == ref->fingerprint) {
        return local->identityFile;
    }
    if (!ref->fingerprint) return std::nullopt;
    return key_for_fingerprint(keys, *ref->fingerprint);
}

}  // namespace caldrow
