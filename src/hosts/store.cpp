/*
 * Keeps the saved hosts in memory behind one mutex and mirrors them to a record file. Loading
 * turns the file's host list into a map by id; saving turns the map back into a list. Readers get
 * copies, so nothing they hold changes under them. The functions that take a HostData lock nothing
 * themselves: they work on the copy an update hands to its change function, or on data the caller
 * already guards.
 */
#include "hosts/store.h"

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/data_dir.h"
#include "core/record_file.h"
#include "support/ids.h"
#include "support/text.h"

namespace caldrow {

HostStore::HostStore() : path_(app_data_dir() / "hosts.json") {}

HostStore::HostStore(std::filesystem::path path, HostData data, bool write_blocked, std::optional<LoadIssue> issue)
    : path_(std::move(path)), write_blocked_(write_blocked), load_issue_(std::move(issue)), data_(std::move(data)) {}

namespace {

HostData host_data(HostsFile file) {
    HostData data;
    // Hosts with an invalid id are left out, and of two hosts with the same id the later one in
    // the file stays.
    for (auto& host : file.hosts)
        if (is_valid_id(host.id)) host_store_insert(data, std::move(host));
    data.groups = std::move(file.groups);
    data.forwards = std::move(file.forwards);
    data.groupsMigrated = file.groupsMigrated;
    data.forwardsMigrated = file.forwardsMigrated;
    data.sync = std::move(file.sync);
    return data;
}

}  // namespace

std::unique_ptr<HostStore> load_host_store(const std::filesystem::path& path) {
    HostData data;
    RecordFileReader reader{
        .read = [&](std::string_view text) -> Result<void> {
            auto read = parse_store_file(text);
            if (!read) return pass_error(read);
            data = host_data(std::move(*read));
            return {};
        },
        .salvage = [&](const Json& salvaged) -> std::uint64_t {
            data = host_data(salvage_store_file(salvaged));
            // Counted after the insertions, so dropped and duplicate hosts are not reported as
            // salvaged.
            return data.hosts.size();
        },
    };
    // The callbacks fill `data` during this call, so it is moved into the store only afterwards.
    // If neither gets that far, the store starts empty.
    auto loaded = load_record_file(path, reader);
    if (loaded.issue) std::fprintf(stderr, "caldrow: %s\n", load_issue_text(*loaded.issue).c_str());
    return std::make_unique<HostStore>(path, std::move(data), loaded.in_place, std::move(loaded.issue));
}

std::optional<Host> host_store_get(const HostStore& store, std::string_view id) {
    if (!is_valid_id(id)) return std::nullopt;
    std::lock_guard hold(store.mutex_);
    if (const Host* host = host_store_find(store.data_, id)) return *host;
    return std::nullopt;
}

void sort_host_list(std::vector<Host>& hosts) {
    std::stable_sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) {
        if (a.position != b.position) return a.position < b.position;
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
}

std::vector<Host> host_store_list(const HostStore& store) {
    std::vector<Host> hosts;
    {
        std::lock_guard hold(store.mutex_);
        for (const auto& [id, host] : store.data_.hosts) hosts.push_back(host);
    }
    // Only copies are sorted, so the lock is already released.
    sort_host_list(hosts);
    return hosts;
}

HostData host_store_snapshot(const HostStore& store) {
    std::lock_guard hold(store.mutex_);
    return store.data_;
}

Result<HostData> host_store_update(HostStore& store, const std::function<Result<void>(HostData&)>& change) {
    std::lock_guard hold(store.mutex_);
    HostData copy = store.data_;
    // `change` runs with the mutex held, and the mutex is not recursive: calling host_store_get,
    // host_store_list, host_store_snapshot or host_store_update on the same store from inside it
    // would deadlock.
    if (auto changed = change(copy); !changed) return std::unexpected(changed.error());
    // An unchanged copy counts as success without touching the file.
    if (copy == store.data_) return copy;
    if (auto written = write_store_file(store, copy); !written) return std::unexpected(written.error());
    store.data_ = copy;
    return copy;
}

const Host* host_store_find(const HostData& data, std::string_view id) {
    if (auto it = data.hosts.find(std::string(id)); it != data.hosts.end()) return &it->second;
    // An exact id wins over a merged one: if host "a" lists "b" in mergedIds, "b" finds "a" only
    // while no host is stored under "b" itself.
    for (const auto& [key, host] : data.hosts)
        if (std::find(host.mergedIds.begin(), host.mergedIds.end(), id) != host.mergedIds.end()) return &host;
    return nullptr;
}

Host* host_store_find(HostData& data, std::string_view id) {
    return const_cast<Host*>(host_store_find(static_cast<const HostData&>(data), id));
}

std::optional<Host> host_store_insert(HostData& data, Host host) {
    std::string key = host.id;
    // `host` is passed as an lvalue, so it is copied and still whole when an existing entry has to
    // be replaced below.
    auto [it, inserted] = data.hosts.try_emplace(key, host);
    if (inserted) return std::nullopt;
    Host replaced = std::move(it->second);
    it->second = std::move(host);
    return replaced;
}

std::optional<Host> host_store_remove(HostData& data, std::string_view id, bool record, std::int64_t now) {
    auto it = data.hosts.find(std::string(id));
    if (it == data.hosts.end()) return std::nullopt;
    // Moved out before the erase, because the rule test below still needs its id and mergedIds.
    Host removed = std::move(it->second);
    data.hosts.erase(it);
    auto through_host = [&](const ForwardRule& rule) {
        return rule.hostId == removed.id ||
               std::find(removed.mergedIds.begin(), removed.mergedIds.end(), rule.hostId) != removed.mergedIds.end();
    };
    // Tombstones come before the erase, while the rule ids still exist. Removing host "a" with
    // merged id "b" takes the rules of both; a tombstone for the host itself is not written here.
    for (const auto& rule : data.forwards)
        if (record && through_host(rule)) data.sync.deletedForwards[rule.id] = now;
    std::erase_if(data.forwards, through_host);
    return removed;
}

// Takes `data` separately because an update writes its copy before the store holds it. It must not
// lock the mutex, which that caller already has.
Result<void> write_store_file(const HostStore& store, const HostData& data) {
    HostsFile file;
    for (const auto& [id, host] : data.hosts) file.hosts.push_back(host);
    file.groups = data.groups;
    file.groupsMigrated = data.groupsMigrated;
    file.forwards = data.forwards;
    file.forwardsMigrated = data.forwardsMigrated;
    file.sync = data.sync;
    return write_record_file(store.path(), "The hosts weren't saved", store.write_blocked(),
                             store_file_text(std::move(file)));
}

}  // namespace caldrow
