/*
 * Connects the stream machine to the running program. start_sync_stream creates the channel, hands
 * its sending end to SyncStream and AuthState, and starts the thread that runs stream_loop. That
 * loop owns the machine and its environment; readers and passes run on threads of their own and
 * report back through the channel, so the machine's state is touched by one thread only. Commands
 * and wakers reach it through notify_stream.
 */
#include "sync_stream/start.h"

#include <pthread.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "auth/session.h"
#include "core/command.h"
#include "core/device_id.h"
#include "core/events.h"
#include "core/state.h"
#include "hosts/store.h"
#include "sync/run.h"
#include "sync/stream_wake.h"
#include "sync_stream/channel.h"
#include "sync_stream/machine.h"
#include "sync_stream/notify.h"
#include "sync_stream/reader.h"
#include "sync_stream/sync_stream.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

// The stream's own client: a detached reader may outlive the account state and its client.
const HttpClient& stream_client() {
    static const HttpClient client;
    return client;
}

class ProgramStreamEnv final : public StreamEnv {
public:
    ProgramStreamEnv(StateRegistry& state, Emitter& events, std::shared_ptr<StreamChannel> channel)
        : state_(state), events_(events), auth_(state.get<AuthState>()), channel_(std::move(channel)) {}

    bool wanted() override {
        {
            // The block releases the session lock before the stores are consulted, so it isn't
            // held together with records_lock.
            std::lock_guard lock(auth_.session_mutex);
            if (!auth_.session) return false;
        }
        // One reason is enough: a host store whose sync isn't off, or a single shared workspace.
        if (auto* hosts = state_.try_get<HostStore>(); hosts && !host_store_snapshot(*hosts).sync.off) return true;
        if (auto* workspaces = state_.try_get<WorkspaceStore>()) {
            std::lock_guard lock(workspaces->records_lock);
            for (const auto& [id, w] : workspaces->records) {
                if (w.syncShared) return true;
            }
        }
        return false;
    }

    std::optional<std::string> token(bool refreshed) override {
        auto token = refreshed ? require_refreshed_token(auth_) : require_access_token(auth_);
        // The error is dropped here; the machine asks signed_in afterwards to choose between a
        // retry and giving up.
        if (!token) return std::nullopt;
        return *token;
    }

    bool signed_in() override { return account_key(auth_).has_value(); }

    void connect(std::uint64_t generation, const std::string& token) override {
        // Shared by the map and the reader thread, so the flag stays valid for the reader after
        // abort erases the map entry.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        readers_[generation] = cancelled;
        // The thread is detached and may outlive this object, so it captures copies and shared
        // pointers, not `this`.
        std::thread([channel = channel_, url = auth_.url("/sync/changes/stream"), token, generation, cancelled] {
            stream_reader_task(
                [&](StreamMsg msg) {
                    // Answering false makes the reader end its transfer at the next message after
                    // an abort.
                    if (cancelled->load()) return false;
                    channel->send(std::move(msg));
                    return true;
                },
                url, token, stream_client(), generation, *cancelled);
        }).detach();
    }

    // Doesn't wait for the reader. A message that already got into the channel is dropped later by
    // the generation check in StreamMachine::handle.
    void abort(std::uint64_t generation) override {
        if (auto it = readers_.find(generation); it != readers_.end()) {
            it->second->store(true);
            readers_.erase(it);
        }
    }

    void start_pass() override {
        std::thread([this] {
            SyncMachine machine = program_machine(state_, events_);
            auto summary = run_sync(machine);
            // A failed run must report as well: only PassDone clears the machine's pass_running_,
            // and without it no further pass would start. With ran false, no catch-up pass is
            // scheduled.
            channel_->send(summary ? StreamMsg::pass_done(summary->ran, summary->cursor) : StreamMsg::pass_done(false, 0));
        }).detach();
    }

    void set_live(bool live) override {
        // The flag answers sync_live_status when asked; the event announces the change.
        state_.get<SyncStream>().live.store(live);
        events_.emit("sync-live-changed", Json{{"live", live}});
    }

    void log(const std::string& text) override { std::fprintf(stderr, "caldrow: sync stream: %s\n", text.c_str()); }

    double random() override { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

private:
    StateRegistry& state_;
    Emitter& events_;
    AuthState& auth_;
    std::shared_ptr<StreamChannel> channel_;
    // Used only by connect and abort, which the machine calls on the stream thread, so it needs no
    // lock.
    std::map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> readers_;
    std::mt19937_64 rng_{std::random_device{}()};
};

void stream_loop(StateRegistry& state, Emitter& events, std::shared_ptr<StreamChannel> channel) {
    pthread_setname_np(pthread_self(), "sync-stream");
    ProgramStreamEnv env(state, events, channel);
    StreamMachine machine(env, device_id());
    machine.start(std::chrono::steady_clock::now(), std::chrono::system_clock::now());
    while (true) {
        const auto until = machine.turn(std::chrono::steady_clock::now(), std::chrono::system_clock::now());
        StreamMsg msg;
        switch (channel->receive(until, msg)) {
            case StreamChannel::Wait::message:
                // The clock is read again because the wait may have lasted long since turn.
                machine.handle(msg, std::chrono::steady_clock::now());
                break;
            case StreamChannel::Wait::timed_out:
                machine.timed_out();
                break;
            case StreamChannel::Wait::closed:
                machine.stop();
                return;
        }
    }
}

bool sync_live_status(SyncStream& stream) { return stream.live.load(); }

Result<void> sync_stream_network(StateRegistry& state, bool online) {
    notify_stream(state, StreamMsg::network(online));
    return {};
}

}  // namespace

void notify_stream(StateRegistry& state, StreamMsg msg) {
    auto* stream = state.try_get<SyncStream>();
    if (!stream) return;
    std::lock_guard lock(stream->mutex);
    // The sender is called under the mutex that guards its replacement; until start_sync_stream
    // has set it, messages are dropped.
    if (stream->sender) stream->sender(std::move(msg));
}

void start_sync_stream(StateRegistry& state, Emitter& events) {
    auto* auth = state.try_get<AuthState>();
    auto* stream = state.try_get<SyncStream>();
    if (!auth || !stream || !auth->has_service()) return;
    auto channel = std::make_shared<StreamChannel>();
    {
        std::lock_guard lock(stream->mutex);
        stream->sender = [channel](StreamMsg msg) { channel->send(std::move(msg)); };
    }
    // Signing in or out wakes the loop, so the machine checks at once whether the stream is still
    // wanted.
    auth->on_session_change = [channel] { channel->send(StreamMsg::wake()); };
    std::thread(stream_loop, std::ref(state), std::ref(events), channel).detach();
}

void register_sync_stream_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "sync_live_status", {}, +[](SyncStream& stream) -> Result<bool> { return sync_live_status(stream); });
    sync_command(dispatcher, "sync_stream_network", {"online"}, sync_stream_network);
    // The plus turns the captureless lambda into a plain function pointer.
    install_stream_waker(+[](StateRegistry& state) { notify_stream(state, StreamMsg::wake()); });
}

}  // namespace caldrow
