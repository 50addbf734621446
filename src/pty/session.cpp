#include "pty/session.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>

#include "claude_shared/workspace_env.h"
#include "core/data_dir.h"
#include "core/events.h"
#include "proc/process_group.h"
#include "proc/program_lookup.h"
#include "pty/askpass_registry.h"
#include "pty/pty_state.h"
#include "pty/reader.h"
#include "pty/scrollback_store.h"
#include "support/ids.h"
#include "support/text.h"

namespace caldrow {
namespace {

std::atomic<std::uint64_t> g_spawn_serial{1};

// How long what is left of a killed terminal's session may take to end after the hang-up.
constexpr auto kSessionGrace = std::chrono::seconds(1);

std::optional<std::string> env_value(const EnvPairs& env, std::string_view name) {
    for (const auto& [key, value] : env) {
        if (key == name) return value;
    }
    return std::nullopt;
}

void remove_env(EnvPairs& env, std::string_view name) {
    std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
}

std::string start_folder(const PreparedEnv& prepared, const EnvPairs& env) {
    std::error_code ec;
    if (prepared.cwd && std::filesystem::is_directory(*prepared.cwd, ec)) return *prepared.cwd;
    if (auto home = env_value(env, "HOME"); home && is_valid_utf8(*home) && !home->empty()) return *home;
    if (auto home = home_dir(); !home.empty()) return home.string();
    return "/";
}

// Writes every byte to the terminal. Its descriptor does not block (for the reader's sake), so
// while the child is not reading and the terminal's input is full this waits for room.
bool write_to_terminal(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

void pty_writer_thread(std::shared_ptr<InputQueue> queue, UniqueFd writer) {
    pthread_setname_np(pthread_self(), "pty-writer");
    while (auto buffer = queue->pop()) {
        if (!write_to_terminal(writer.get(), *buffer)) break;
    }
    queue->drop_receiver();
}

}  // namespace

FlowGate::FlowGate() : closed_signal(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void kill_pty_session(PtyState& ptys, std::map<std::string, PtySession>::iterator it) {
    PtySession session = std::move(it->second);
    ptys.sessions.erase(it);
    const pid_t leader = session.child->pid();
    session.child->kill();
    close_pty_session(std::move(session));
    try {
        std::thread([leader] {
            std::this_thread::sleep_for(kSessionGrace);
            kill_session(leader, SIGKILL);
        }).detach();
    } catch (const std::system_error&) {
        kill_session(leader, SIGKILL);  // no thread to wait on: no grace either
    }
}

void close_pty_session(PtySession session) {
    if (session.gate) {
        {
            std::lock_guard lock(session.gate->mutex);
            session.gate->closed = true;
        }
        session.gate->wake.notify_all();
        if (session.gate->closed_signal) ::eventfd_write(session.gate->closed_signal.get(), 1);
    }
    if (session.input) session.input->close_sender();
    session.input.reset();
    session.master.reset();
    session.child.reset();  // not killed; reaped in the background once it ends
    session.workspace_id.reset();
    session.gate.reset();
}

std::optional<TakenOver> take_over_held_session(PtyState& ptys, ScrollbackStore& scrollback, Emitter& events,
                                                const std::string& id, const std::optional<std::string>& workspace_id,
                                                const ViewOfSession& view) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end() || !it->second.held || it->second.workspace_id != workspace_id) return std::nullopt;
    PtySession& session = it->second;
    HeldOutput& held = *session.held;
    std::lock_guard held_lock(held.mutex);
    if (!held.held) return std::nullopt;
    const bool resumed = held.for_next_page;
    // A start's shell goes only to a view that would have started that kind of shell itself.
    if (!resumed && (view.by_argv || held.launch_token.has_value() != view.with_launch_token)) return std::nullopt;
    (void)session.master->resize(view.rows, view.cols);
    held.held = false;
    held.for_next_page = false;
    // Keys that waited for the window's grid reach the shell at the view's, ahead of the view's own.
    if (!held.keys.empty()) (void)session.input->push(std::exchange(held.keys, {}));
    const TakenOver taken{held.launch_token, resumed};
    std::string bytes = std::exchange(held.bytes, {});
    {
        std::lock_guard gate_lock(session.gate->mutex);
        // Acknowledged by the page like any output. Nothing went out since the hold began, and
        // what the gone page was sent before it is never acknowledged.
        session.gate->unacked = resumed ? bytes.size() : session.gate->unacked + bytes.size();
    }
    // The program draws its screen again for the view that shows it now (the ring may no longer
    // hold the whole of it); a grid that changed told it so already.
    if (resumed) {
        if (auto group = session.master->foreground_group()) ::kill(-*group, SIGWINCH);
    }
    if (bytes.empty()) return taken;
    scrollback.append(id, bytes);
    events.emit_json_base64("pty-data", pty_data_head(id), std::move(bytes), "\"}");
    return taken;
}

std::size_t hold_sessions_for_next_page(PtyState& ptys) {
    std::lock_guard lock(ptys.mutex);
    std::size_t held_now = 0;
    for (auto& [id, session] : ptys.sessions) {
        if (!session.held) continue;
        {
            std::lock_guard held_lock(session.held->mutex);
            // A start's terminal no view showed yet waits for its first view as before.
            if (session.held->held) continue;
            session.held->held = true;
            session.held->for_next_page = true;
        }
        {
            // The gone page never acknowledges what it was sent: a reader waiting for that reads on.
            std::lock_guard gate_lock(session.gate->mutex);
            session.gate->unacked = 0;
        }
        session.gate->wake.notify_all();
        ++held_now;
    }
    return held_now;
}

bool held_for_next_page(PtyState& ptys, const std::string& id) {
    std::lock_guard lock(ptys.mutex);
    auto it = ptys.sessions.find(id);
    if (it == ptys.sessions.end() || !it->second.held) return false;
    std::lock_guard held_lock(it->second.held->mutex);
    return it->second.held->held && it->second.held->for_next_page;
}

bool is_valid_launch_token(std::string_view token) {
    if (token.size() != 32) return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::uint64_t peek_spawn_serial() { return g_spawn_serial.load(); }

Result<void> spawn_pty_session(PtyState& ptys, ScrollbackStore& scrollback, Emitter& events,
                               const SpawnRequest& request, const std::optional<Workspace>& workspace) {
    {
        std::lock_guard lock(ptys.mutex);
        if (ptys.sessions.contains(request.id)) return fail("session already exists: " + request.id);
    }
    if (request.workspace_id && !is_valid_id(*request.workspace_id)) {
        return fail("invalid workspace id: " + *request.workspace_id);
    }
    auto pty = PseudoTerminal::open(request.rows, request.cols);
    if (!pty) return std::unexpected(pty.error());

    const std::string shell = user_shell();
    const PreparedEnv prepared = prepare_workspace_env(workspace, request.cwd, shell);

    const bool use_argv = request.argv && !request.argv->empty();
    const auto askpass_account = use_argv ? askpass_account_in(*request.argv) : std::nullopt;
    EnvPairs env = process_environment();
    PtyChildSpec spec;
    if (use_argv) {
        spec.program = request.argv->front();
        spec.argv = *request.argv;
        drop_askpass_token(spec.argv);
    } else {
        spec.program = shell;
        spec.argv.push_back(shell);
        spec.argv.insert(spec.argv.end(), prepared.shell_args.begin(), prepared.shell_args.end());
        apply_env_pairs(env, prepared.shell_env);
    }
    apply_env_pairs(env, {{"TERM", "xterm-256color"}});
    apply_env_pairs(env, prepared.env);
    // Only a shell started without an argument vector may hand agents over, and only with a
    // well-formed token; a token the application itself inherited never reaches a child.
    std::optional<std::string> launch_token;
    if (request.launch_token && !request.argv && is_valid_launch_token(*request.launch_token)) {
        launch_token = request.launch_token;
        apply_env_pairs(env, {{"CALDROW_LAUNCH_TOKEN", *launch_token}});
    } else {
        remove_env(env, "CALDROW_LAUNCH_TOKEN");
    }
    // Every start of an ssh for a saved password gets a token of its own, good for one answer:
    // a reconnect, a retry or a session restored after a restart signs in again by itself.
    std::string askpass_token;
    if (askpass_account) {
        askpass_token = new_askpass_token();
        apply_env_pairs(env, {{kAskpassTokenVariable, askpass_token}});
    } else {
        remove_env(env, kAskpassTokenVariable);
    }
    spec.cwd = start_folder(prepared, env);
    auto executable = resolve_program(spec.program, spec.cwd, env_value(env, "PATH"));
    if (!executable) return std::unexpected(executable.error());
    spec.executable = *executable;
    for (const auto& [name, value] : env) spec.env.push_back(name + "=" + value);

    auto pid = pty->spawn(spec);
    if (!pid) return std::unexpected(pid.error());
    auto child = std::make_unique<ChildProcess>(*pid);

    if (askpass_account) askpass_register(static_cast<std::uint32_t>(*pid), *askpass_account, askpass_token);

    // Reader and writer share one open terminal, and so its non-blocking mode.
    if (auto unblocked = pty->set_nonblocking(); !unblocked) return std::unexpected(unblocked.error());
    auto output = pty->duplicate();
    if (!output) return std::unexpected(output.error());
    auto writer = pty->duplicate();
    if (!writer) return std::unexpected(writer.error());

    const std::uint64_t serial = g_spawn_serial.fetch_add(1);
    auto gate = std::make_shared<FlowGate>();
    std::optional<PtySession> replaced;
    std::shared_ptr<HeldOutput> held;
    {
        std::lock_guard lock(ptys.mutex);
        auto input = std::make_shared<InputQueue>();
        try {
            std::thread(pty_writer_thread, input, std::move(*writer)).detach();
        } catch (const std::system_error& e) {
            return fail(std::string("couldn't start the terminal's writer thread: ") + e.what());
        }
        PtySession session;
        session.input = input;
        session.workspace_id = request.workspace_id;
        session.master = std::make_unique<PseudoTerminal>(std::move(*pty));
        session.child = std::move(child);
        session.gate = gate;
        session.held = std::make_shared<HeldOutput>();
        session.held->held = request.hold_output;
        session.held->launch_token = launch_token;
        held = session.held;
        session.serial = serial;
        auto it = ptys.sessions.find(request.id);
        if (it != ptys.sessions.end()) {
            // Another pty_create for this id finished meanwhile: the later one wins.
            replaced = std::move(it->second);
            it->second = std::move(session);
        } else {
            ptys.sessions.emplace(request.id, std::move(session));
        }
        if (replaced) close_pty_session(std::move(*replaced));
    }

    ReaderContext reader;
    reader.id = request.id;
    reader.child_pid = *pid;
    reader.output = std::move(*output);
    reader.gate = gate;
    reader.held = std::move(held);
    reader.serial = serial;
    reader.ptys = &ptys;
    reader.scrollback = &scrollback;
    reader.events = &events;
    try {
        start_pty_reader(std::move(reader));
    } catch (const std::system_error& e) {
        std::optional<PtySession> orphan;
        {
            std::lock_guard lock(ptys.mutex);
            auto it = ptys.sessions.find(request.id);
            if (it != ptys.sessions.end() && it->second.serial == serial) {
                orphan = std::move(it->second);
                ptys.sessions.erase(it);
            }
        }
        if (orphan) close_pty_session(std::move(*orphan));
        return fail(std::string("couldn't start the terminal's reader thread: ") + e.what());
    }
    return {};
}

void close_workspace_terminals(PtyState& ptys, std::string_view workspace_id) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(ptys.mutex);
        for (const auto& [id, session] : ptys.sessions) {
            if (session.workspace_id && *session.workspace_id == workspace_id) ids.push_back(id);
        }
    }
    for (const auto& id : ids) {
        std::lock_guard lock(ptys.mutex);
        auto it = ptys.sessions.find(id);
        if (it == ptys.sessions.end() || !it->second.workspace_id || *it->second.workspace_id != workspace_id) {
            continue;
        }
        kill_pty_session(ptys, it);
    }
}

}  // namespace caldrow
