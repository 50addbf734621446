/*
 * Carries out the commands that list, create, change, reorder and delete saved hosts and their
 * groups, and builds the argument list for ssh-copy-id. Arguments arrive as JSON records, their
 * text is trimmed and checked, and changes are then made inside a host_store_update callback,
 * whose error goes back to the caller. Creating and patching share the same cleaning helpers, so
 * both refuse hostnames, usernames and jump hosts that look like ssh options. Deleting also
 * reaches running forwards, through a function pointer that has to be installed beforehand.
 * Deletions leave timestamps in the store's sync notes, and saving a group or creating a host
 * clears its own entry there.
 */
#include "hosts/commands.h"

#include <algorithm>
#include <atomic>

#include "core/command.h"
#include "hosts/key_roots.h"
#include "hosts/ssh_args.h"
#include "hosts/store.h"
#include "support/ids.h"
#include "support/next_position.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

// Null until install_host_forward_stopper runs, and host_delete then skips the stopping step. It
// is atomic so that installing it on one thread and deleting a host on another don't race.
std::atomic<HostForwardStopper> host_forward_stopper{nullptr};

// The initialisers are the values a new host starts from. Nothing here is cleaned yet: host_create
// trims the text, turns port 0 into 22 and replaces an unknown authMethod.
struct HostInput {
    std::string label;
    std::string hostname;
    std::uint16_t port = 22;
    std::string username;
    std::optional<std::string> identityFile, jumpHost, group, os, color;
    std::vector<std::string> tags;
    bool keepAlive = true, agentForward = false, x11Forward = false, compression = false;
    std::optional<std::string> onConnectCommand;
    std::vector<std::string> env;
    std::string authMethod = kDefaultAuthMethod;
    std::optional<std::string> certificateFile;
    bool syncLocal = false;

    static Reason read(const Json& v, HostInput& in) {
        // A record may also come as an array of its values, so the order of these calls is part of
        // the format. The 19 is the number of fields listed and has to change with them.
        return FieldReader::object_or_array(v, "struct HostInput", 19)
            .required("label", in.label)
            .required("hostname", in.hostname)
            .optional("port", in.port)
            .optional("username", in.username)
            .optional("identityFile", in.identityFile)
            .optional("jumpHost", in.jumpHost)
            .optional("group", in.group)
            .optional("os", in.os)
            .optional("color", in.color)
            .optional("tags", in.tags)
            .optional("keepAlive", in.keepAlive)
            .optional("agentForward", in.agentForward)
            .optional("x11Forward", in.x11Forward)
            .optional("compression", in.compression)
            .optional("onConnectCommand", in.onConnectCommand)
            .optional("env", in.env)
            .optional("authMethod", in.authMethod)
            .optional("certificateFile", in.certificateFile)
            .optional("syncLocal", in.syncLocal)
            .reason();
    }
};

// An unset field means "leave the host as it is". A Clearable field has one more state: present
// but holding no value, which empties the host's field. Fields that can't be emptied, such as
// hostname or port, are plain optionals.
struct HostPatch {
    std::optional<std::string> label, hostname;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    Clearable<std::string> identityFile, jumpHost, group, os, color;
    std::optional<std::vector<std::string>> tags;
    std::optional<bool> keepAlive, agentForward, x11Forward, compression;
    Clearable<std::string> onConnectCommand;
    std::optional<std::vector<std::string>> env;
    std::optional<std::string> authMethod;
    Clearable<std::string> certificateFile;
    std::optional<bool> syncLocal;

    static Reason read(const Json& v, HostPatch& p) {
        return FieldReader::object_or_array(v, "struct HostPatch", 19)
            .optional("label", p.label)
            .optional("hostname", p.hostname)
            .optional("port", p.port)
            .optional("username", p.username)
            .clearable("identityFile", p.identityFile)
            .clearable("jumpHost", p.jumpHost)
            .clearable("group", p.group)
            .clearable("os", p.os)
            .clearable("color", p.color)
            .optional("tags", p.tags)
            .optional("keepAlive", p.keepAlive)
            .optional("agentForward", p.agentForward)
            .optional("x11Forward", p.x11Forward)
            .optional("compression", p.compression)
            .clearable("onConnectCommand", p.onConnectCommand)
            .optional("env", p.env)
            .optional("authMethod", p.authMethod)
            .clearable("certificateFile", p.certificateFile)
            .optional("syncLocal", p.syncLocal)
            .reason();
    }
};

// Carries no position: the place in the list that was sent decides it.
struct GroupInput {
    std::string name;
    std::optional<std::string> color;

    static Reason read(const Json& v, GroupInput& g) {
        return FieldReader::object_or_array(v, "struct GroupInput", 2).required("name", g.name).optional("color", g.color).reason();
    }
};

// Host ids are named as they are, unquoted, in the refusal.
Result<void> check_host_id(std::string_view id) {
    if (!is_valid_id(id)) return fail("invalid host id: " + std::string(id));
    return {};
}

// Drops entries that are blank after trimming and keeps the others in order, duplicates included.
// {" A=1 ", "  "} becomes {"A=1"}. The NAME=value shape isn't checked.
std::vector<std::string> trimmed_env(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (const auto& entry : env)
        if (auto t = trim_unicode(entry); !t.empty()) out.emplace_back(t);
    return out;
}

// The match is exact and case-sensitive. An unknown method isn't an error for either caller:
// host_create falls back to the default and patched keeps the host's current method.
bool known_auth_method(const std::string& method) {
    return method == "key" || method == "agent" || method == "password";
}

// Trimming comes before the option check, so a '-' hidden behind leading spaces is still found.
Result<std::string> clean_hostname(const std::string& hostname) {
    std::string name(trim_unicode(hostname));
    if (name.empty()) return fail("Hostname cannot be empty");
    if (auto ok = refuse_option_like("hostname", name); !ok) return std::unexpected(ok.error());
    return name;
}

// An empty username is accepted, unlike an empty hostname; host_copy_id_argv then names the host
// alone.
Result<std::string> clean_username(const std::string& username) {
    std::string user(trim_unicode(username));
    if (auto ok = refuse_option_like("username", user); !ok) return std::unexpected(ok.error());
    return user;
}

// An absent or blank jump host is a success with no value, which clears the field. Only a value
// that remains after trimming is checked for a leading '-'.
Result<std::optional<std::string>> clean_jump_host(const std::optional<std::string>& jump) {
    auto cleaned = trimmed_non_blank(jump);
    if (cleaned)
        if (auto ok = refuse_option_like("jump host", *cleaned); !ok) return std::unexpected(ok.error());
    return cleaned;
}

// Takes the list by value, so sorting it doesn't disturb the caller's order.
Json host_list_json(std::vector<Host> hosts) {
    sort_host_list(hosts);
    Json out = Json::array();
    for (const auto& h : hosts) out.push_back(host_to_json(h));
    return out;
}

Result<Json> host_list(HostStore& store) { return host_list_json(host_store_list(store)); }

Result<Json> host_load_issue(HostStore& store) { return load_issue_json(store.load_issue()); }

// Every check runs before the store is touched, so refused input leaves no partial host behind.
// The id is generated here and can't be chosen by the caller.
Result<Json> host_create(HostStore& store, HostInput input) {
    Host h;
    h.id = uuid_v4();
    if (auto id = check_host_id(h.id); !id) return pass_error(id);
    // A clock set before 1970 would give a negative time; it is raised to 0.
    const std::int64_t now = std::max<std::int64_t>(now_millis(), 0);
    auto hostname = clean_hostname(input.hostname);
    if (!hostname) return pass_error(hostname);
    auto username = clean_username(input.username);
    if (!username) return pass_error(username);
    auto jump = clean_jump_host(input.jumpHost);
    if (!jump) return pass_error(jump);
    h.label = std::string(trim_unicode(input.label));
    h.hostname = std::move(*hostname);
    // Port 0 stands for "not given" and becomes 22, as it does in patched.
    h.port = input.port == 0 ? 22 : input.port;
    h.username = std::move(*username);
    h.identityFile = trimmed_non_blank(input.identityFile);
    h.jumpHost = std::move(*jump);
    h.group = trimmed_non_blank(input.group);
    h.os = trimmed_non_blank(input.os);
    h.color = trimmed_non_blank(input.color);
    h.tags = without_blank(std::move(input.tags));
    h.keepAlive = input.keepAlive;
    h.agentForward = input.agentForward;
    h.x11Forward = input.x11Forward;
    h.compression = input.compression;
    h.onConnectCommand = trimmed_non_blank(input.onConnectCommand);
    h.env = trimmed_env(input.env);
    h.authMethod = known_auth_method(input.authMethod) ? input.authMethod : kDefaultAuthMethod;
    h.certificateFile = trimmed_non_blank(input.certificateFile);
    h.syncLocal = input.syncLocal;
    h.createdAt = now;
    h.updatedAt = now;
    // The position depends on the hosts already stored, so it is worked out inside the update. The
    // lambda captures h by reference, which is how the new position also reaches the JSON returned
    // below.
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        h.position = next_position(data.hosts);
        // An id must not be listed as deleted while its host exists.
        data.sync.deletedHosts.erase(h.id);
        host_store_insert(data, h);
        return {};
    });
    if (!stored) return pass_error(stored);
    return host_to_json(h);
}

// Applies a patch to a copy of `earlier`; the first failing check answers.
Result<Host> patched(const Host& earlier, const HostPatch& p) {
    // Working on a copy means that a refusal halfway, say a bad jump host after a good hostname,
    // leaves the stored host untouched.
    Host h = earlier;
    if (p.label) h.label = std::string(trim_unicode(*p.label));
    if (p.hostname) {
        auto name = clean_hostname(*p.hostname);
        if (!name) return pass_error(name);
        h.hostname = std::move(*name);
    }
    if (p.port) h.port = *p.port == 0 ? 22 : *p.port;
    if (p.username) {
        auto user = clean_username(*p.username);
        if (!user) return pass_error(user);
        h.username = std::move(*user);
    }
    // The test asks whether the patch mentions the field at all. The value inside may still be
    // empty or blank, and then the host's identity file is cleared.
    if (p.identityFile) h.identityFile = trimmed_non_blank(*p.identityFile);
    if (p.jumpHost) {
        auto jump = clean_jump_host(*p.jumpHost);
        if (!jump) return pass_error(jump);
        h.jumpHost = std::move(*jump);
    }
    if (p.group) h.group = trimmed_non_blank(*p.group);
    if (p.os) h.os = trimmed_non_blank(*p.os);
    if (p.color) h.color = trimmed_non_blank(*p.color);
    if (p.tags) h.tags = without_blank(*p.tags);
    if (p.keepAlive) h.keepAlive = *p.keepAlive;
    if (p.agentForward) h.agentForward = *p.agentForward;
    if (p.x11Forward) h.x11Forward = *p.x11Forward;
    if (p.compression) h.compression = *p.compression;
    if (p.onConnectCommand) h.onConnectCommand = trimmed_non_blank(*p.onConnectCommand);
    if (p.env) h.env = trimmed_env(*p.env);
    // An unknown method is ignored here, so the host keeps the one it has instead of falling back
    // to the default.
    if (p.authMethod && known_auth_method(*p.authMethod)) h.authMethod = *p.authMethod;
    if (p.certificateFile) h.certificateFile = trimmed_non_blank(*p.certificateFile);
    if (p.syncLocal) h.syncLocal = *p.syncLocal;
    // The key reference survives only while the identity file is unchanged and the method is
    // "key". A new label on a "key" host keeps it; switching to "agent" drops it, and so does any
    // patch to a host that isn't using "key".
    if (!(h.identityFile == earlier.identityFile && h.authMethod == "key")) h.identityKey.reset();
    // Supplying a hostname counts as confirming the target, even when it equals the old one.
    // host_confirm_target is the other way to clear this flag.
    if (p.hostname) h.targetUnconfirmed = false;
    return h;
}

Result<Json> host_update(HostStore& store, std::string id, HostPatch patch) {
    if (auto ok = check_host_id(id); !ok) return pass_error(ok);
    // Refuses an unknown id before an update is started. The lookup is repeated in the callback
    // because the host can vanish in between.
    if (!host_store_get(store, id)) return fail("unknown host: " + id);
    // The patch is applied to the host as it is inside the update step, so a change the sync
    // engine made since the lookup is kept rather than overwritten.
    Host result;
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        Host* current = host_store_find(data, id);
        if (!current) return fail("unknown host: " + id);
        auto changed = patched(*current, patch);
        if (!changed) return pass_error(changed);
        // A patch that changes nothing keeps the old time, so the host doesn't appear newer than
        // it is. Otherwise the new time is derived from the previous one and not from the clock
        // alone.
        if (!(*changed == *current)) changed->updatedAt = stamp_after(current->updatedAt);
        // Has to be copied before the next statement moves the value away.
        result = *changed;
        *current = std::move(*changed);
        return {};
    });
    if (!stored) return pass_error(stored);
    return host_to_json(result);
}

// Running forwards are stopped first, while the store can still tell which ids belong to the host.
// An id with no stored host is a success, so deleting twice does no harm.
Result<void> host_delete(HostStore& store, StateRegistry& state, std::string id, bool everywhere) {
    if (auto stop = host_forward_stopper.load()) {
        if (auto found = host_store_get(store, id)) {
            stop(state, found->id);
            // Forwards may have been started under an id that was later merged into this host, so
            // those ids are stopped too.
            for (const auto& merged : found->mergedIds) stop(state, merged);
        }
        // Runs whether or not the host was found, so forwards of a host already gone from the
        // store are stopped as well. For a found host the stopper can be called twice with the
        // same id.
        stop(state, id);
    }
    if (auto ok = check_host_id(id); !ok) return pass_error(ok);
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        const Host* found = host_store_find(data, id);
        if (!found) return {};
        // Copied because `found` points into the data that host_store_remove is about to change.
        // The removal and the sync notes use the record's own id, not the argument.
        const std::string key = found->id;
        const std::int64_t now = now_millis();
        // Only a host that takes part in syncing gets an entry in deletedHosts. With syncLocal
        // set, even an "everywhere" deletion takes the other branch and is noted as excluded.
        if (everywhere && !found->syncLocal) {
            // The deletion travels stamped after the copy it deletes.
            const std::int64_t stamp = stamp_after(found->updatedAt, now);
            host_store_remove(data, key, true, now);
            data.sync.deletedHosts[key] = stamp;
        } else {
            host_store_remove(data, key, false, now);
            // record_tombstone keeps the map to 500 entries; the deletedHosts entry above is
            // assigned directly and has no such limit here.
            record_tombstone(data.sync.excluded, key, now);
        }
        return {};
    });
    if (!stored) return pass_error(stored);
    return {};
}

// Ids are numbered by their place in the list, from 1. An id with no host is skipped but still
// uses up its number: with x missing, {a, x, b} gives a 1 and b 3. Hosts left out keep their old
// position, and a repeated id ends up with its last place. One malformed id refuses the whole call
// before anything changes.
Result<Json> host_reorder(HostStore& store, std::vector<std::string> ids) {
    for (const auto& id : ids)
        if (auto ok = check_host_id(id); !ok) return pass_error(ok);
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (auto it = data.hosts.find(ids[i]); it != data.hosts.end())
                it->second.position = static_cast<std::int64_t>(i + 1);
        return {};
    });
    if (!stored) return pass_error(stored);
    // Built from the data the update returned, so the answer holds every host, including those not
    // named in `ids`.
    std::vector<Host> hosts;
    for (const auto& [id, h] : stored->hosts) hosts.push_back(h);
    return host_list_json(std::move(hosts));
}

std::optional<std::string> trimmed_colour(const std::optional<std::string>& colour) {
    return trimmed_non_blank(colour);
}

Json group_list_json(std::vector<HostGroup> groups) {
    // Equal positions are settled by name, which keeps the listing the same from call to call.
    std::stable_sort(groups.begin(), groups.end(), [](const HostGroup& a, const HostGroup& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.name < b.name;
    });
    Json out = Json::array();
    for (const auto& g : groups) out.push_back(group_to_json(g));
    return out;
}

// Merges the caller's cached groups into the store once; after that groupsMigrated is set and
// `cached` is ignored. Cached groups come first and win over stored ones of the same name. With
// cached {A, B} and stored {B, C} the result is A 1, B 2, C 3, and B has the cached colour.
Result<Json> host_groups_load(HostStore& store, std::vector<GroupInput> cached) {
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        if (data.groupsMigrated) return {};
        std::vector<HostGroup> list;
        // Searches the list as it grows, so it catches repeats within `cached` as well as stored
        // groups that were already taken over.
        auto taken = [&list](const std::string& name) {
            return std::any_of(list.begin(), list.end(), [&](const HostGroup& g) { return g.name == name; });
        };
        for (const auto& in : cached) {
            std::string name(trim_unicode(in.name));
            if (name.empty() || taken(name)) continue;
            // The position is a placeholder until the numbering below. The missing updatedAt makes
            // host_groups_save stamp the group the next time it is sent.
            list.push_back({name, trimmed_colour(in.color), 0, std::nullopt});
        }
        for (const auto& g : data.groups)
            if (!taken(g.name)) list.push_back(g);
        for (std::size_t i = 0; i < list.size(); ++i) list[i].position = static_cast<std::int64_t>(i + 1);
        data.groups = std::move(list);
        data.groupsMigrated = true;
        return {};
    });
    if (!stored) return pass_error(stored);
    return group_list_json(stored->groups);
}

// The groups sent come first in their given order, then the stored groups that were neither sent
// nor removed. From stored A 1, B 2, C 3, sending {C} and removing {A} gives C 1 and B 2, with A
// recorded as deleted.
Result<Json> host_groups_save(HostStore& store, std::vector<GroupInput> groups, std::vector<std::string> removed) {
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        const std::int64_t now = now_millis();
        std::vector<HostGroup> list;
        auto taken = [&list](const std::string& name) {
            return std::any_of(list.begin(), list.end(), [&](const HostGroup& g) { return g.name == name; });
        };
        for (const auto& in : groups) {
            std::string name(trim_unicode(in.name));
            if (name.empty() || taken(name)) continue;
            // Counting accepted groups and not input entries means skipped blanks and duplicates
            // leave no gaps in the positions.
            HostGroup g{name, trimmed_colour(in.color), static_cast<std::int64_t>(list.size() + 1), now};
            // A group sent again exists again, so its deletion entry must go.
            data.sync.deletedGroups.erase(name);
            auto old = std::find_if(data.groups.begin(), data.groups.end(),
                                    [&](const HostGroup& s) { return s.name == name; });
            // An unchanged colour and position keep the old time, so saving the same list again
            // doesn't mark its groups as changed. A changed group, or one that never had a time,
            // is stamped from its old time and `now`; a new group keeps `now`.
            if (old != data.groups.end() && old->updatedAt && old->color == g.color && old->position == g.position)
                g.updatedAt = old->updatedAt;
            else if (old != data.groups.end())
                g.updatedAt = stamp_after(old->updatedAt, now);
            list.push_back(std::move(g));
        }
        // Sorted so that the groups not mentioned keep their displayed order when they are
        // appended.
        std::vector<HostGroup> rest = data.groups;
        std::stable_sort(rest.begin(), rest.end(), [](const HostGroup& a, const HostGroup& b) {
            if (a.position != b.position) return a.position < b.position;
            return a.name < b.name;
        });
        // Fixed before the loop, because the loop appends to `list` and the test below must look
        // only at the groups that were sent.
        const std::size_t sent = list.size();
        for (auto& g : rest) {
            // This test comes before the removal test, so a name that is both sent and removed is
            // kept.
            if (std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(sent),
                            [&](const HostGroup& n) { return n.name == g.name; }))
                continue;
            // Only names found in the store get a deletion entry; other names in `removed` have no
            // effect.
            if (std::find(removed.begin(), removed.end(), g.name) != removed.end()) {
                data.sync.deletedGroups[g.name] = stamp_after(g.updatedAt, now);
                continue;
            }
            // Closes the gaps left by removed groups. The updatedAt stays as it was, even if the
            // number changes.
            g.position = static_cast<std::int64_t>(list.size() + 1);
            list.push_back(std::move(g));
        }
        data.groups = std::move(list);
        // Once a list has been saved, a later host_groups_load must not merge its cached groups
        // over it.
        data.groupsMigrated = true;
        return {};
    });
    if (!stored) return pass_error(stored);
    return group_list_json(stored->groups);
}

// Clears the flag without touching updatedAt, so a confirmation doesn't count as an edit of the
// host.
Result<Json> host_confirm_target(HostStore& store, std::string id) {
    Host result;
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        auto it = data.hosts.find(id);
        if (it == data.hosts.end()) return fail("unknown host: " + id);
        it->second.targetUnconfirmed = false;
        result = it->second;
        return {};
    });
    if (!stored) return pass_error(stored);
    return host_to_json(result);
}

// Characters a path must not hold to pass through ssh-copy-id's own shell code.
bool unsafe_for_copy_id(std::string_view path) {
    // Shell word splitting treats a run of spaces as one separator, so such a path could come out
    // altered. Single spaces are allowed.
    if (path.find("  ") != std::string_view::npos) return true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Plain char may be signed, and a byte such as 0xc2 would then be negative and fail the
        // comparisons below.
        auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080 to U+009F in UTF-8.
        if (c == 0xc2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9f) return true;
        // Each of these is a quoting, expansion or pattern character to a shell.
        if (std::string_view("\"$*?[\\]`'").find(static_cast<char>(c)) != std::string_view::npos) return true;
    }
    return false;
}

// Only builds the arguments; nothing is run here. User "root" on host "h" with port 2222 and no
// jump host yields the key and host-key options, then -p 2222 -- root@h.
Result<std::vector<std::string>> host_copy_id_argv(HostStore& store, std::string id, std::string keyPath) {
    auto host = host_store_get(store, id);
    if (!host) return fail("unknown host: " + id);
    if (auto refusal = target_unconfirmed_message(*host)) return fail(*refusal);
    // Accepts the private key's path or its ".pub" path, and gives back the public file with links
    // followed.
    auto key = check_identity_file(keyPath, true);
    if (!key) return pass_error(key);
    std::string path = path_text(*key);
    // Tested again because following a link can lead to a file with another name: "id.pub" may
    // point to a file that doesn't end in ".pub".
    if (!path.starts_with('/') || path.size() < 4 || !path.ends_with(".pub"))
        return fail("not a public key file: " + path);
    if (unsafe_for_copy_id(path))
        return fail("this key's file name can't be passed to ssh-copy-id safely: " + path);
    std::string hostname(trim_unicode(host->hostname));
    if (hostname.empty()) return fail("the host has no address");
    if (auto ok = check_ssh_target(*host); !ok) return pass_error(ok);
    std::vector<std::string> argv{"/usr/bin/ssh-copy-id", "-i", path, "-o", "StrictHostKeyChecking=accept-new"};
    if (host->port != 22) argv.insert(argv.end(), {"-p", std::to_string(host->port)});
    if (auto jump = trimmed_non_blank(host->jumpHost)) argv.insert(argv.end(), {"-o", "ProxyJump=" + *jump});
    std::string user(trim_unicode(host->username));
    // ssh-copy-id hands the last argument to ssh; "--" keeps it from being read as an option.
    argv.push_back("--");
    // Without a usable username the hostname stands alone, and ssh picks the login name from its
    // configuration or the local account.
    argv.push_back(user.empty() || user.starts_with('-') ? hostname : user + "@" + hostname);
    return argv;
}

}  // namespace

// A later call replaces the earlier stopper, and a null pointer turns the stopping off again.
void install_host_forward_stopper(HostForwardStopper stopper) { host_forward_stopper.store(stopper); }

// The names in braces are the JSON argument names, listed in the order of the handler's parameters
// after the store and state. Changing a handler's parameters means changing its list too.
void register_host_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "host_list", {}, host_list);
    sync_command(dispatcher, "host_load_issue", {}, host_load_issue);
    sync_command(dispatcher, "host_create", {"input"}, host_create);
    sync_command(dispatcher, "host_update", {"id", "patch"}, host_update);
    sync_command(dispatcher, "host_delete", {"id", "everywhere"}, host_delete);
    sync_command(dispatcher, "host_reorder", {"ids"}, host_reorder);
    sync_command(dispatcher, "host_groups_load", {"cached"}, host_groups_load);
    sync_command(dispatcher, "host_groups_save", {"groups", "removed"}, host_groups_save);
    sync_command(dispatcher, "host_confirm_target", {"id"}, host_confirm_target);
    sync_command(dispatcher, "host_copy_id_argv", {"id", "keyPath"}, host_copy_id_argv);
}

}  // namespace caldrow
