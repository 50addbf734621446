#include "pty/reader.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "pty/askpass_registry.h"
#include "pty/pty_state.h"
#include "pty/scrollback_store.h"

namespace caldrow {
namespace {

// How long the exit may lag behind the end of output (a child that closed its terminal and runs
// on, for one) before the session is reported ended without a code.
constexpr auto kExitWait = std::chrono::seconds(2);

std::atomic<std::size_t> g_live_readers{0};

// Waits while the page is too far behind. Answers false when the session was closed: its output
// then belongs to nobody (its id may already name a new session) and must not be sent.
bool account_and_wait(FlowGate& gate, std::size_t n) {
    std::unique_lock lock(gate.mutex);
    gate.unacked += n;
    if (!gate.closed && gate.unacked > kFlowHighMark) {
        gate.paused = true;
        gate.wake.wait(lock, [&] { return gate.closed || gate.unacked <= kFlowLowMark; });
        gate.paused = false;
    }
    return !gate.closed;
}

// Appends the chunk to the scrollback ring unless the session was closed. Under the gate's lock,
// so a ring removed by pty_kill is never brought back by a chunk read before the kill.
bool record_chunk(ReaderContext& ctx, std::string_view chunk) {
    std::lock_guard lock(ctx.gate->mutex);
    if (ctx.gate->closed) return false;
    ctx.scrollback->append(ctx.id, chunk);
    return true;
}

enum class Passed { kept, sent, closed };

// Keeps the chunk while no view shows the session, else records it and sends it to the page. All
// under the hold's lock: a hold that begins meanwhile (the page's process died) finds every chunk
// before it in the ring and every one after it kept, none in both and none in neither.
Passed pass_on(ReaderContext& ctx, std::string_view chunk, const std::string& payload_head) {
    std::unique_lock<std::mutex> lock;
    if (ctx.held) {
        lock = std::unique_lock(ctx.held->mutex);
        if (ctx.held->held) {
            std::string& bytes = ctx.held->bytes;
            bytes.append(chunk);
            if (bytes.size() > kHeldOutputCapacity) bytes.erase(0, bytes.size() - kHeldOutputCapacity);
            return Passed::kept;
        }
    }
    if (!record_chunk(ctx, chunk)) return Passed::closed;
    // Encoded where the event is delivered: the kernel hands a terminal's output on only as
    // its few KiB of line buffer are read, so while this thread did anything but read, the
    // output stood still; the delivering thread goes through every byte anyway.
    const Pace pace = ctx.gate->out_of_sight.load(std::memory_order_relaxed) ? Pace::later : Pace::now;
    ctx.events->emit_json_base64("pty-data", payload_head, std::string(chunk), "\"}", pace);
    return Passed::sent;
}

// What a session printed while no view showed it goes to its ring when its output ends: the view
// that comes for it later replays it before the new shell's.
void keep_unshown(ReaderContext& ctx) {
    if (!ctx.held) return;
    std::lock_guard lock(ctx.held->mutex);
    if (!ctx.held->held || ctx.held->bytes.empty()) return;
    (void)record_chunk(ctx, ctx.held->bytes);
    ctx.held->bytes.clear();
}

// Waits until there is output to read (or its end); answers false once `closed_signal` is
// readable. A killed session's terminal may stay open for as long as some leftover job holds it,
// and its reader must not wait for that.
bool wait_for_output(int output, int closed_signal) {
    pollfd waits[2] = {{output, POLLIN, 0}, {closed_signal, POLLIN, 0}};
    const nfds_t count = closed_signal < 0 ? 1 : 2;
    while (::poll(waits, count, -1) < 0) {
        if (errno != EINTR) return true;  // the read will tell
    }
    return waits[1].revents == 0;
}

void run_reader(ReaderContext& ctx) {
    const std::string id_json = Json(ctx.id).dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string payload_head = pty_data_head(ctx.id);
    // Left unfilled: a page of it is in memory only once a read has reached it, so an idle
    // session's reader holds its prompt's worth, not the whole chunk.
    const auto storage = std::make_unique_for_overwrite<char[]>(kPtyChunkSize);
    const std::span<char> buffer(storage.get(), kPtyChunkSize);
    for (;;) {
        const std::size_t n = read_output_chunk(ctx.output.get(), ctx.gate->closed_signal.get(), buffer);
        if (n == 0) break;
        const std::string_view chunk(buffer.data(), n);
        const Passed passed = pass_on(ctx, chunk, payload_head);
        if (passed == Passed::kept) continue;
        if (passed == Passed::closed) break;
        if (!account_and_wait(*ctx.gate, chunk.size())) break;
    }
    keep_unshown(ctx);
    ctx.output.reset();
    if (ctx.child_pid) askpass_unregister(static_cast<std::uint32_t>(*ctx.child_pid));

    std::optional<PtySession> mine;
    {
        std::lock_guard lock(ctx.ptys->mutex);
        auto it = ctx.ptys->sessions.find(ctx.id);
        if (it != ctx.ptys->sessions.end()) {
            // The id was taken over by a newer session: that one reports its own exit.
            if (it->second.serial != ctx.serial) return;
            mine = std::move(it->second);
            ctx.ptys->sessions.erase(it);
        }
    }
    std::optional<int> code;
    if (mine) {
        // The output ends when the child closes the terminal, a moment before the child itself has
        // ended; a poll now and then would report the exit that much late.
        if (auto status = mine->child->wait_for(kExitWait); status) code = *status;
        close_pty_session(std::move(*mine));
    }
    const std::string payload = "{\"id\":" + id_json + ",\"code\":" + (code ? std::to_string(*code) : "null") + "}";
    ctx.events->emit_json("pty-exit", payload);
}

}  // namespace

std::string pty_data_head(const std::string& id) {
    return "{\"id\":" + Json(id).dump(-1, ' ', false, Json::error_handler_t::replace) + ",\"data\":\"";
}

std::size_t read_output_chunk(int output, int closed_signal, std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        ssize_t n = ::read(output, buffer.data() + filled, buffer.size() - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;  // a signal is no end of output
        if (n < 0 && errno == EAGAIN && filled == 0) {
            if (!wait_for_output(output, closed_signal)) return 0;
            // Output that had to be waited for is fresh (a keystroke's echo, a prompt): it goes
            // out as the one read takes it, without a second read that would only find nothing.
            do {
                n = ::read(output, buffer.data(), buffer.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0 && errno == EAGAIN) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        break;  // nothing more at the moment, or the end (which the next call reports)
    }
    return filled;
}

void start_pty_reader(ReaderContext context) {
    ++g_live_readers;
    try {
        std::thread([ctx = std::move(context)]() mutable {
            pthread_setname_np(pthread_self(), "pty-reader");
            run_reader(ctx);
            // Let go of the gate before the count drops, so a test that waits for the count sees
            // every resource released.
            ctx.gate.reset();
            --g_live_readers;
        }).detach();
    } catch (...) {
        --g_live_readers;
        throw;
    }
}

std::size_t live_pty_readers() { return g_live_readers.load(); }

}  // namespace caldrow
