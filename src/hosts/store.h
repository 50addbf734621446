#pragma once
// The host store: hosts, groups, forward rules and sync notes of "hosts.json" in memory. Every
// change goes through host_store_update: made on a copy under the lock, written to the file
// only when it differs, and put in place only once the write succeeded.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_file.h"
#include "hosts/records.h"
#include "support/result.h"

namespace caldrow {

struct HostData {
    std::map<std::string, Host> hosts;  // by id; the key always equals the host's id
    std::vector<HostGroup> groups;
    std::vector<ForwardRule> forwards;
    bool groupsMigrated = false;
    bool forwardsMigrated = false;
    SyncNotes sync;

    bool operator==(const HostData&) const = default;
};

class HostStore {
public:
    HostStore();  // empty, for the data folder's "hosts.json"
    HostStore(std::filesystem::path path, HostData data, bool write_blocked,
              std::optional<LoadIssue> issue = std::nullopt);

    const std::filesystem::path& path() const { return path_; }
    bool write_blocked() const { return write_blocked_; }
    // What went wrong with the file at start-up; fixed for the run.
    const std::optional<LoadIssue>& load_issue() const { return load_issue_; }

private:
    friend std::optional<Host> host_store_get(const HostStore&, std::string_view);
    friend std::vector<Host> host_store_list(const HostStore&);
    friend Result<HostData> host_store_update(HostStore&, const std::function<Result<void>(HostData&)>&);
    friend HostData host_store_snapshot(const HostStore&);

    std::filesystem::path path_;
    bool write_blocked_ = false;
    std::optional<LoadIssue> load_issue_;
    mutable std::mutex mutex_;
    HostData data_;
};

// Loads "hosts.json" at `path` as every record file loads (core/record_file.h), with the load
// issue kept and a line on standard error; never fails. A file left in place blocks every write.
std::unique_ptr<HostStore> load_host_store(const std::filesystem::path& path);

// A copy of the host with that id, or whose mergedIds hold it; nothing for an invalid id.
std::optional<Host> host_store_get(const HostStore& store, std::string_view id);
// Copies of every host in list order: position, then createdAt, then id bytewise.
std::vector<Host> host_store_list(const HostStore& store);
// A copy of all the data.
HostData host_store_snapshot(const HostStore& store);
// Applies `change` to a copy of the data under the lock and writes it when it differs. Answers
// the data after the change, or the change's or the writer's error with nothing changed.
Result<HostData> host_store_update(HostStore& store, const std::function<Result<void>(HostData&)>& change);

// Sorts hosts into list order.
void sort_host_list(std::vector<Host>& hosts);

// The host whose id is `id` exactly, else one whose mergedIds hold it; null when none.
const Host* host_store_find(const HostData& data, std::string_view id);
Host* host_store_find(HostData& data, std::string_view id);
// Inserts or replaces the host under its id; answers the replaced one.
std::optional<Host> host_store_insert(HostData& data, Host host);
// Removes the host with exactly that id and the forward rules through it (recording their ids
// in deletedForwards when `record`); answers the removed host.
std::optional<Host> host_store_remove(HostData& data, std::string_view id, bool record, std::int64_t now);

// Writes the whole data to `store`'s file (mode 0600); failures say "The hosts weren't saved: …".
Result<void> write_store_file(const HostStore& store, const HostData& data);

}  // namespace caldrow
