/*
 * Turns the host store's records into JSON and back, and holds the rules for the store file's
 * text. Normal loading goes through parse_store_file, which reads the text strictly as one record.
 * salvage_store_file instead takes whatever elements can still be read from a damaged file's JSON.
 * Writing goes through store_file_text, which sorts hosts and groups and leaves out empty
 * sections. The read methods and the salvage code must agree on field order, because a record may
 * be an array of its values.
 */
#include "hosts/records.h"

#include <algorithm>

#include "support/json_or_null.h"
#include "support/json_read.h"
#include "support/pretty_json.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace caldrow {

std::optional<std::string> KeyRef::read(const Json& value, KeyRef& out) {
    return FieldReader::object_or_array(value, "struct KeyRef", 2)
        .optional("fingerprint", out.fingerprint)
        .required("name", out.name)
        .reason();
}

std::optional<std::string> Host::read(const Json& value, Host& h) {
    // The calls follow the order of values in the array form, so a field put in the middle would
    // shift those after it. The 26 is the number of fields and has to change with the list.
    return FieldReader::object_or_array(value, "struct Host", 26)
        .required("id", h.id)
        .required("label", h.label)
        .required("hostname", h.hostname)
        .optional("port", h.port)
        .optional("username", h.username)
        .optional("identityFile", h.identityFile)
        .optional("jumpHost", h.jumpHost)
        .optional("group", h.group)
        .optional("os", h.os)
        .optional("color", h.color)
        .optional("tags", h.tags)
        .optional("keepAlive", h.keepAlive)
        .optional("agentForward", h.agentForward)
        .optional("x11Forward", h.x11Forward)
        .optional("compression", h.compression)
        .optional("onConnectCommand", h.onConnectCommand)
        .optional("env", h.env)
        .optional("authMethod", h.authMethod)
        .optional("certificateFile", h.certificateFile)
        .optional("position", h.position)
        .required("createdAt", h.createdAt)
        .optional("updatedAt", h.updatedAt)
        .optional("syncLocal", h.syncLocal)
        .optional("identityKey", h.identityKey)
        .optional("mergedIds", h.mergedIds)
        .optional("targetUnconfirmed", h.targetUnconfirmed)
        .reason();
}

std::optional<std::string> HostGroup::read(const Json& value, HostGroup& g) {
    return FieldReader::object_or_array(value, "struct HostGroup", 4)
        .required("name", g.name)
        .optional("color", g.color)
        .optional("position", g.position)
        .optional("updatedAt", g.updatedAt)
        .reason();
}

std::optional<std::string> SyncNotes::read(const Json& value, SyncNotes& s) {
    return FieldReader::object_or_array(value, "struct SyncNotes", 6)
        .optional("off", s.off)
        .optional("deletedHosts", s.deletedHosts)
        .optional("deletedGroups", s.deletedGroups)
        .optional("deletedForwards", s.deletedForwards)
        .optional("excluded", s.excluded)
        .optional("excludedForwards", s.excludedForwards)
        .reason();
}

std::optional<std::string> HostsFile::read(const Json& value, HostsFile& f) {
    // Only "hosts" is required. The order here fixes the index numbers salvage_store_file uses:
    // hosts 0, groups 1, forwards 3, sync 5.
    return FieldReader::object_or_array(value, "struct StoreFile", 6)
        .required("hosts", f.hosts)
        .optional("groups", f.groups)
        .optional("groupsMigrated", f.groupsMigrated)
        .optional("forwards", f.forwards)
        .optional("forwardsMigrated", f.forwardsMigrated)
        .optional("sync", f.sync)
        .reason();
}

Json host_to_json(const Host& h) {
    Json out = Json::object();
    out["id"] = h.id;
    out["label"] = h.label;
    out["hostname"] = h.hostname;
    out["port"] = h.port;
    out["username"] = h.username;
    out["identityFile"] = json_or_null(h.identityFile);
    out["jumpHost"] = json_or_null(h.jumpHost);
    out["group"] = json_or_null(h.group);
    out["os"] = json_or_null(h.os);
    out["color"] = json_or_null(h.color);
    out["tags"] = h.tags;
    out["keepAlive"] = h.keepAlive;
    out["agentForward"] = h.agentForward;
    out["x11Forward"] = h.x11Forward;
    out["compression"] = h.compression;
    out["onConnectCommand"] = json_or_null(h.onConnectCommand);
    out["env"] = h.env;
    out["authMethod"] = h.authMethod;
    out["certificateFile"] = json_or_null(h.certificateFile);
    out["position"] = h.position;
    out["createdAt"] = h.createdAt;
    // An unset time is left out altogether, unlike the optional text fields above, which are
    // written as null.
    if (h.updatedAt) out["updatedAt"] = *h.updatedAt;
    out["syncLocal"] = h.syncLocal;
    if (h.identityKey) {
        Json key = Json::object();
        key["fingerprint"] = json_or_null(h.identityKey->fingerprint);
        key["name"] = h.identityKey->name;
        out["identityKey"] = std::move(key);
    }
    // Written only when there is something to say, so an ordinary host's record carries neither
    // mergedIds nor targetUnconfirmed.
    if (!h.mergedIds.empty()) out["mergedIds"] = h.mergedIds;
    if (h.targetUnconfirmed) out["targetUnconfirmed"] = true;
    return out;
}

Json group_to_json(const HostGroup& g) {
    Json out = Json::object();
    out["name"] = g.name;
    out["color"] = json_or_null(g.color);
    out["position"] = g.position;
    if (g.updatedAt) out["updatedAt"] = *g.updatedAt;
    return out;
}

Result<HostsFile> parse_store_file(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    return read_record<HostsFile>(*parsed);
}

Result<Host> read_host_from_value(const Json& value) { return read_record<Host>(value); }

namespace {

// A member of a record written as an object or as an array of its values.
const Json* member_of(const Json& record, std::string_view key, std::size_t index) {
    // Objects are searched by key and arrays by index. A missing key, a short array or any other
    // kind of value gives null, which the readers below take as empty.
    if (record.is_object()) {
        auto it = record.find(key);
        return it == record.end() ? nullptr : &*it;
    }
    if (record.is_array() && index < record.size()) return &record[index];
    return nullptr;
}

// Every element of a list that reads on its own, in list order.
template <class T>
std::vector<T> readable_elements(const Json* list) {
    std::vector<T> out;
    if (!list || !list->is_array()) return out;
    for (const auto& item : *list) {
        T element{};
        // read_value returns a reason on failure, so an empty result means the element was read.
        // One bad element is dropped without losing its neighbours.
        if (!read_value(item, element)) out.push_back(std::move(element));
    }
    return out;
}

// Works entry by entry like readable_elements, but accepts only an object, since the keys are the
// ids or names.
Tombstones readable_tombstones(const Json* map) {
    Tombstones out;
    if (!map || !map->is_object()) return out;
    for (const auto& [key, item] : map->items()) {
        std::int64_t time = 0;
        if (!read_value(item, time)) out[key] = time;
    }
    return out;
}

SyncNotes readable_notes(const Json* notes) {
    SyncNotes out;
    if (!notes) return out;
    // A value that can't be read is ignored on purpose; the cast discards the reason.
    if (const Json* off = member_of(*notes, "off", 0)) (void)read_value(*off, out.off);
    out.deletedHosts = readable_tombstones(member_of(*notes, "deletedHosts", 1));
    out.deletedGroups = readable_tombstones(member_of(*notes, "deletedGroups", 2));
    out.deletedForwards = readable_tombstones(member_of(*notes, "deletedForwards", 3));
    out.excluded = readable_tombstones(member_of(*notes, "excluded", 4));
    out.excludedForwards = readable_tombstones(member_of(*notes, "excludedForwards", 5));
    return out;
}

}  // namespace

// The two migrated flags, at indexes 2 and 4, aren't recovered and keep their defaults. A section
// that is missing or of the wrong kind comes back empty, so this function has no failure result.
HostsFile salvage_store_file(const Json& salvaged) {
    HostsFile file;
    file.hosts = readable_elements<Host>(member_of(salvaged, "hosts", 0));
    file.groups = readable_elements<HostGroup>(member_of(salvaged, "groups", 1));
    file.forwards = readable_elements<ForwardRule>(member_of(salvaged, "forwards", 3));
    file.sync = readable_notes(member_of(salvaged, "sync", 5));
    return file;
}

// Takes the file by value, because sorting must not reorder the caller's records. Forwards are
// written in the order given.
std::string store_file_text(HostsFile file) {
    // Creation time with the id as tie-breaker gives a fixed order, so the same hosts produce the
    // same text however they were held in memory.
    std::sort(file.hosts.begin(), file.hosts.end(), [](const Host& a, const Host& b) {
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    std::sort(file.groups.begin(), file.groups.end(), [](const HostGroup& a, const HostGroup& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.name < b.name;
    });
    Json out = Json::object();
    Json hosts = Json::array();
    for (const auto& h : file.hosts) hosts.push_back(host_to_json(h));
    // Written even when empty, because HostsFile::read requires it. The other sections are
    // optional and can be left out.
    out["hosts"] = std::move(hosts);
    if (!file.groups.empty()) {
        Json groups = Json::array();
        for (const auto& g : file.groups) groups.push_back(group_to_json(g));
        out["groups"] = std::move(groups);
    }
    if (file.groupsMigrated) out["groupsMigrated"] = true;
    if (!file.forwards.empty()) {
        Json forwards = Json::array();
        for (const auto& r : file.forwards) forwards.push_back(forward_rule_to_json(r));
        out["forwards"] = std::move(forwards);
    }
    if (file.forwardsMigrated) out["forwardsMigrated"] = true;
    const SyncNotes& s = file.sync;
    Json sync = Json::object();
    if (s.off) sync["off"] = true;
    // Skips empty maps, so a store with no notes ends up with an empty `sync` object, which is
    // then left out as a whole.
    auto put = [&sync](const char* key, const Tombstones& map) {
        if (!map.empty()) sync[key] = map;
    };
    put("deletedHosts", s.deletedHosts);
    put("deletedGroups", s.deletedGroups);
    put("deletedForwards", s.deletedForwards);
    put("excluded", s.excluded);
    put("excludedForwards", s.excludedForwards);
    if (!sync.empty()) out["sync"] = std::move(sync);
    return write_pretty(out);
}

// Writing an existing key replaces its time and doesn't grow the map.
void record_tombstone(Tombstones& map, const std::string& key, std::int64_t time) {
    map[key] = time;
    // Adding a 501st key evicts the entry with the lowest time, which can be the new one if its
    // time is the oldest. The loop also brings down a map that was loaded with more than 500
    // entries.
    while (map.size() > 500) {
        // The first of the oldest in key order goes.
        auto oldest = std::min_element(map.begin(), map.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        map.erase(oldest);
    }
}

Result<void> refuse_option_like(std::string_view what, std::string_view value) {
    // Looks at the first character only, so callers trim the value beforehand. An empty value
    // passes; clean_hostname refuses that case itself.
    if (value.starts_with('-'))
        return fail(std::string(what) + " may not begin with '-' (it would be parsed as an ssh option): " +
                    debug_quote(value));
    return {};
}

}  // namespace caldrow
