/*
 * Keeps the port-forward rules in the host store and runs each started forward as an ssh process
 * of its own. The rule commands only edit stored data; forward_start() takes its details from the
 * call. It validates them, spawns ssh, enters it in the shared table and hands it to a detached
 * forward_watch() thread, which polls until the process ends. The table entry decides who reports:
 * the watcher sends forward-exit only if it still finds its own entry, and forward_stop() removes
 * the entry first.
 */
#include "forward/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/command.h"
#include "forward/exit_reason.h"
#include "forward/forward_state.h"
#include "forward/loopback_ports.h"
#include "hosts/commands.h"
#include "hosts/ssh_args.h"
#include "hosts/store.h"
#include "proc/child_start.h"
#include "proc/deadline.h"
#include "proc/unique_fd.h"
#include "ssh/saved_password.h"
#include "support/ids.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "workspace/teardown.h"

namespace caldrow {
namespace {

// What the ports mean depends on the kind: for local and dynamic, ssh listens on localPort here;
// for remote it listens on remotePort at the far end and connects back to localPort on localHost.
struct ForwardSpec {
    std::uint16_t localPort = 0;
    std::optional<std::string> localHost;
    std::optional<std::string> remoteHost;
    std::optional<std::uint16_t> remotePort;

    static Reason read(const Json& v, ForwardSpec& s) {
        return FieldReader(v, "struct ForwardSpec")
            .required("localPort", s.localPort)
            .optional("localHost", s.localHost)
            .optional("remoteHost", s.remoteHost)
            .optional("remotePort", s.remotePort)
            .reason();
    }
};

Json rule_list_json(const std::vector<ForwardRule>& rules) {
    Json out = Json::array();
    for (const auto& r : rules) out.push_back(forward_rule_to_json(r));
    return out;
}

Result<Json> forward_rules_load(HostStore& store, std::vector<ForwardRule> cached) {
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        // The cached rules are taken over once: the flag is set in the same update, so a later
        // call returns the stored list whatever it is given.
        if (data.forwardsMigrated) return {};
        for (auto& rule : cached) {
            // Looked up in the growing list, so an id repeated within the cached rules is added
            // just once, the first one winning.
            bool known = std::any_of(data.forwards.begin(), data.forwards.end(),
                                     [&](const ForwardRule& r) { return r.id == rule.id; });
            if (is_valid_id(rule.id) && !known) data.forwards.push_back(std::move(rule));
        }
        data.forwardsMigrated = true;
        return {};
    });
    if (!stored) return pass_error(stored);
    return rule_list_json(stored->forwards);
}

Result<Json> forward_rule_put(HostStore& store, ForwardRule rule) {
    if (!is_valid_id(rule.id)) return fail("invalid forward id: " + rule.id);
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        auto it = std::find_if(data.forwards.begin(), data.forwards.end(),
                               [&](const ForwardRule& r) { return r.id == rule.id; });
        if (it != data.forwards.end()) {
            // The caller's updatedAt is ignored. Borrowing the stored one makes the comparison
            // cover the other fields, so saving an unchanged rule leaves its stamp alone.
            rule.updatedAt = it->updatedAt;
            if (rule == *it) return {};
            rule.updatedAt = stamp_after(it->updatedAt);
            *it = rule;
            return {};
        }
        rule.updatedAt = now_millis();
        // A rule put back must lose its deletion record, or the stored data would hold it as both
        // present and deleted.
        data.sync.deletedForwards.erase(rule.id);
        data.forwards.push_back(rule);
        return {};
    });
    if (!stored) return pass_error(stored);
    return rule_list_json(stored->forwards);
}

Result<Json> forward_rule_remove(HostStore& store, std::string id, bool everywhere) {
    auto stored = host_store_update(store, [&](HostData& data) -> Result<void> {
        auto it = std::find_if(data.forwards.begin(), data.forwards.end(), [&](const ForwardRule& r) { return r.id == id; });
        if (it == data.forwards.end()) return {};
        // The deletion travels stamped after the copy it deletes.
        const std::int64_t stamp = stamp_after(it->updatedAt);
        // This invalidates `it`, so the stamp has to be taken before.
        std::erase_if(data.forwards, [&](const ForwardRule& r) { return r.id == id; });
        if (everywhere) data.sync.deletedForwards[id] = stamp;
        else record_tombstone(data.sync.excludedForwards, id, now_millis());
        return {};
    });
    if (!stored) return pass_error(stored);
    return rule_list_json(stored->forwards);
}

// Builds the ssh option for a forward. Local port 8080 to port 5432 on host db gives -L
// 8080:db:5432; remote port 9000 to local port 3000 gives -R 9000:localhost:3000 when no local
// host is named; dynamic on 1080 gives -D 1080. A missing part or an unknown kind is refused here,
// before ssh is started.
Result<std::vector<std::string>> forward_argument(const std::string& kind, const ForwardSpec& spec) {
    const std::string local = std::to_string(spec.localPort);
    if (kind == "local") {
        if (!spec.remoteHost || trim_unicode(*spec.remoteHost).empty()) return fail("local forward needs a remote host");
        if (!spec.remotePort) return fail("local forward needs a remote port");
        return std::vector<std::string>{"-L", local + ":" + *spec.remoteHost + ":" + std::to_string(*spec.remotePort)};
    }
    if (kind == "remote") {
        if (!spec.remotePort) return fail("remote forward needs a remote (bind) port");
        std::string host = spec.localHost.value_or("localhost");
        return std::vector<std::string>{"-R", std::to_string(*spec.remotePort) + ":" + host + ":" + local};
    }
    if (kind == "dynamic") return std::vector<std::string>{"-D", local};
    return fail("unknown forward kind: " + kind);
}

// A forward's ssh as started: its process and the read end of its standard error.
struct SpawnedForward {
    pid_t pid = -1;
    UniqueFd errors;
};

// Starts ssh with its input on the null device. Its standard error comes back through a pipe:
// when ssh ends by itself, its words are the reason the row shows.
Result<SpawnedForward> spawn_forward(const ChildCommand& command) {
    int errors[2];
    // Close-on-exec keeps both ends from leaking into other programs started meanwhile.
    if (pipe2(errors, O_CLOEXEC) != 0) return fail_os(errno);
    UniqueFd errors_read(errors[0]), errors_write(errors[1]);
    // With no terminal of its own (`own_session`), ssh asks for a saved password only through askpass.
    auto start = child_start_of(command);
    if (!start) return std::unexpected(start.error());
    start->streams = {kNullDevice, kSameStream, errors_write.get()};
    auto pid = start_child(*start);
    if (!pid) return std::unexpected(pid.error());
    // ssh has its own copy by now. Left open here, this end would keep the pipe from ever
    // reporting its end.
    errors_write.reset();
    // The watcher reads until nothing is left; a blocking read would hold it there while ssh is
    // silent, and the process's end would go unnoticed. The flag covers this end alone, so ssh's
    // writes are not affected.
    fcntl(errors_read.get(), F_SETFL, fcntl(errors_read.get(), F_GETFL) | O_NONBLOCK);
    if (command.started) command.started(*pid);
    return SpawnedForward{*pid, std::move(errors_read)};
}

// Reads what ssh has written so far, keeping the last few kilobytes: the reason for an end is in
// its last lines.
void read_forward_errors(int fd, std::string& tail) {
    constexpr std::size_t kKept = 4096;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            tail.append(buffer, static_cast<std::size_t>(n));
            // A tail of 4000 bytes plus 1024 new ones makes 5024, so the first 928 go.
            if (tail.size() > kKept) tail.erase(0, tail.size() - kKept);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Nothing to read for now, the end of the pipe and a real error all arrive here;
            // whether ssh has ended is asked of the process, not of the pipe.
            return;
        }
    }
}

// Holds the forward's saved-password grant until ssh ends, and reports an end nobody asked for
// with ssh's reason. An IPv4 listening address found taken (`taken_before` ssh started, in ssh's
// words, or by ssh) ends the forward with those words; a taken IPv6 one alone leaves it running
// with a note for its row.
void forward_watch(std::shared_ptr<ForwardTable> table, Emitter& events, std::string id, std::uint64_t serial,
                   std::shared_ptr<ForwardChild> child, UniqueFd errors, std::string taken_before,
                   AskpassGrant /*held until ssh ends*/) {
    std::string said;
    std::optional<std::string> reason;
    bool noted = false;
    for (;;) {
        read_forward_errors(errors.get(), said);
        const std::string taken = taken_before + said;
        // Once set, the reason stays: the process is stopped one time, and the exit that follows
        // can't replace the cause. The loop goes on until the process is reaped.
        if (!reason) {
            reason = taken_listen_address(taken);
            if (reason) stop_forward_process(*child);
        }
        if (!reason && !noted) {
            if (auto note = ipv6_taken_note(taken)) {
                noted = true;
                events.emit("forward-note", Json{{"id", id}, {"note", *note}});
            }
        }
        {
            std::lock_guard hold(child->mutex);
            if (child->reap_locked()) {
                // ssh may have written its last words between the read above and its end, so they
                // are fetched before the reason is chosen.
                read_forward_errors(errors.get(), said);
                if (!reason && !child->stop_asked && child->status && *child->status >= 0) {
                    reason = forward_exit_reason(said, *child->status);
                }
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    {
        std::lock_guard hold(table->mutex);
        auto it = table->running.find(id);
        // The entry may be gone through forward_stop(), and the same id may have been started
        // again since. If run 4 was stopped and run 5 is entered, the watcher of 4 finds serial 5
        // and leaves without removing it or sending an event.
        if (it == table->running.end() || it->second.serial != serial) return;
        table->running.erase(it);
    }
    Json payload{{"id", id}};
    if (reason) payload["error"] = *reason;
    events.emit("forward-exit", payload);
}

Result<void> forward_start(HostStore& store, ForwardState& forwards, Emitter& events, std::string id,
                           std::string hostId, std::optional<std::string> workspaceId, std::string kind,
                           ForwardSpec spec) {
    auto host = host_store_get(store, hostId);
    if (!host) return fail("unknown host: " + hostId);
    if (auto refusal = target_unconfirmed_message(*host)) return fail(*refusal);
    auto forward = forward_argument(kind, spec);
    if (!forward) return pass_error(forward);
    if (auto ok = check_ssh_target(*host); !ok) return ok;
    ChildCommand command;
    command.program = "/usr/bin/ssh";
    // ExitOnForwardFailure makes ssh quit when it can't set up the forward, which gives the
    // watcher an end to report. Three unanswered probes 30 s apart end a dead connection after
    // about 90 s. With accept-new an unknown host key is stored, but a changed one is refused.
    command.args = {"-N", "-T", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-o", "ServerAliveInterval=30",
                    "-o", "ServerAliveCountMax=3", "-o", "StrictHostKeyChecking=accept-new"};
    command.args.insert(command.args.end(), forward->begin(), forward->end());
    auto target = ssh_host_args(*host);
    command.args.insert(command.args.end(), target.begin(), target.end());
    // A host with a saved password signs in with it, as its terminal does; others with keys.
    auto grant = AskpassGrant::of(store, *host);
    if (!grant) return pass_error(grant);
    grant->apply(command);

    // Looked at before ssh listens, which words a taken address only when it was the last tried.
    std::string taken_before = kind == "remote" ? std::string() : loopback_ports_in_use(spec.localPort);

    std::shared_ptr<ForwardChild> child;
    UniqueFd errors;
    std::uint64_t serial = 0;
    auto table = forwards.table;
    {
        // Held from the check to the new entry, so two starts with one id can't both spawn ssh.
        std::lock_guard hold(table->mutex);
        if (table->running.contains(id)) return fail("forward already running: " + id);
        auto spawned = spawn_forward(command);
        if (!spawned) return fail("failed to spawn ssh: " + spawned.error().message);
        child = std::make_shared<ForwardChild>(spawned->pid);
        errors = std::move(spawned->errors);
        serial = table->next_serial++;
        table->running[id] = RunningForward{host->id, workspaceId, child, serial};
    }
    // The table is shared and the grant moved in, so both last as long as the thread needs them;
    // `events` goes by reference and must outlive it.
    std::thread(forward_watch, table, std::ref(events), id, serial, child, std::move(errors), std::move(taken_before),
                std::move(*grant))
        .detach();
    return {};
}

Result<void> forward_stop(ForwardState& forwards, std::string id) {
    return offload([table = forwards.table, id]() -> Result<void> {
        std::shared_ptr<ForwardChild> child;
        {
            std::lock_guard hold(table->mutex);
            auto it = table->running.find(id);
            if (it == table->running.end()) return {};
            child = it->second.child;
            // Removed before ssh is stopped, so the watcher finds no entry and sends no
            // forward-exit for an end that was asked for. An id that isn't running is a success.
            table->running.erase(it);
        }
        stop_groups({forward_group_stop(std::move(child))}, std::chrono::seconds(2));
        return {};
    });
}

Result<Json> forward_list(ForwardState& forwards) {
    Json out = Json::array();
    std::lock_guard hold(forwards.table->mutex);
    for (const auto& [id, forward] : forwards.table->running) out.push_back(id);
    return out;
}

void stop_workspace_forwards(StateRegistry& state, const std::optional<std::string>& workspace_id) {
    if (auto* forwards = state.try_get<ForwardState>()) stop_forwards(*forwards, workspace_id);
}

void stop_forwards_through_host(StateRegistry& state, const std::string& host_id) {
    if (auto* forwards = state.try_get<ForwardState>()) stop_host_forwards(*forwards, host_id);
}

}  // namespace

void register_forward_commands(Dispatcher& dispatcher) {
    // Hands the two stop functions to other modules, which can then end forwards without reaching
    // into the forward table themselves.
    install_forward_stopper(stop_workspace_forwards);
    install_host_forward_stopper(stop_forwards_through_host);
    sync_command(dispatcher, "forward_rules_load", {"cached"}, forward_rules_load);
    sync_command(dispatcher, "forward_rule_put", {"rule"}, forward_rule_put);
    sync_command(dispatcher, "forward_rule_remove", {"id", "everywhere"}, forward_rule_remove);
    // Off the main thread: a saved password is looked up in the keyring, which may wait on its
    // unlock prompt.
    async_command(dispatcher, "forward_start", {"id", "hostId", "workspaceId", "kind", "spec"}, forward_start);
    async_command(dispatcher, "forward_stop", {"id"}, forward_stop);
    sync_command(dispatcher, "forward_list", {}, forward_list);
}

}  // namespace caldrow
