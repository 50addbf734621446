// Terminal output throughput and keystroke echo latency.
//
// Throughput: `cat` of a 256 MiB file through pty_create → reader thread → "pty-data" events into
// a sink that acknowledges every chunk at once, against the same file read by a bare loop on a
// pseudo-terminal (8192-byte reads, nothing else), printed as a ratio.
// Echo: pty_write of one key to the first "pty-data" that holds its echo, p50 and p99.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "app/startup.h"
#include "core/state.h"
#include "offload/pool.h"
#include "proc/child_process.h"
#include "pty/pseudo_terminal.h"
#include "pty/pty_state.h"
#include "support/codec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace caldrow {
namespace {

constexpr std::size_t kFileSize = 256u * 1024 * 1024;

// Plays the page: counts the bytes of every chunk and acknowledges it at once through the
// dispatcher, as the page's pty_ack would.
class AckingSink final : public Emitter {
public:
    Dispatcher* dispatcher = nullptr;

    void emit_json(std::string_view event, std::string payload) override {
        if (event == "pty-exit") {
            std::lock_guard lock(mutex_);
            exited_ = true;
            changed_.notify_all();
            return;
        }
        // The page decodes the chunk; here only its size counts, taken from the Base64 text.
        const auto id_start = payload.find(':') + 2;
        const std::string id = payload.substr(id_start, payload.find('"', id_start) - id_start);
        const auto data_start = payload.find("\"data\":\"") + 8;
        const std::string_view data(payload.data() + data_start, payload.size() - data_start - 2);
        std::size_t bytes = data.size() / 4 * 3;
        if (!data.empty() && data.back() == '=') --bytes;
        if (data.size() > 1 && data[data.size() - 2] == '=') --bytes;
        Json ack = {{"id", id}, {"bytes", bytes}};
        dispatcher->dispatch(Invocation{"pty_ack", ack.dump(), [](Answer) {}});
        std::lock_guard lock(mutex_);
        received_ += bytes;
        if (!watch_.empty()) {
            auto decoded = base64_decode(std::string(data));
            if (decoded && decoded->find(watch_) != std::string::npos) {
                seen_ = Clock::now();
                watch_.clear();
            }
        }
        changed_.notify_all();
    }

    void reset(std::string watch = {}) {
        std::lock_guard lock(mutex_);
        received_ = 0;
        exited_ = false;
        watch_ = std::move(watch);
    }
    std::size_t wait_exit() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return exited_; });
        return received_;
    }
    Clock::time_point wait_seen() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return watch_.empty(); });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t received_ = 0;
    bool exited_ = false;
    std::string watch_;
    Clock::time_point seen_;
};

Answer call(Dispatcher& dispatcher, const std::string& command, const Json& args) {
    Answer answer;
    dispatcher.dispatch(Invocation{command, args.dump(), [&](Answer a) { answer = std::move(a); }});
    return answer;
}

void make_file(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < 99; ++i) line += static_cast<char>('!' + (i * 7) % 90);
    line += '\n';
    for (std::size_t written = 0; written < kFileSize; written += line.size()) out << line;
}

// The reference: the same cat, read straight off the pseudo-terminal.
double bare_seconds(const fs::path& file, std::size_t& bytes) {
    auto pty = PseudoTerminal::open(50, 200);
    if (!pty) throw std::runtime_error(pty.error().message);
    PtyChildSpec spec{"cat", "/bin/cat", {"cat", file.string()}, {"PATH=/usr/bin:/bin"}, "/"};
    auto start = Clock::now();
    auto pid = pty->spawn(spec);
    if (!pid) throw std::runtime_error(pid.error().message);
    ChildProcess child(*pid);
    std::vector<char> buffer(8192);
    bytes = 0;
    for (;;) {
        ssize_t n = ::read(pty->fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int run() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("caldrow-bench-{}", getpid());
    fs::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    const fs::path file = dir / "out.txt";
    make_file(file);

    StateRegistry state;
    manage_states(state);
    AckingSink sink;
    Dispatcher dispatcher(AppContext{state, sink, TaskPool::shared()});
    register_commands(dispatcher);
    sink.dispatcher = &dispatcher;

    std::size_t bare_bytes = 0;
    double bare = bare_seconds(file, bare_bytes);
    bare = std::min(bare, bare_seconds(file, bare_bytes));

    double through = 1e9;
    std::size_t through_bytes = 0;
    for (int round = 0; round < 2; ++round) {
        sink.reset();
        const std::string id = fmt::format("bench-{}", round);
        auto start = Clock::now();
        auto answer = call(dispatcher, "pty_create",
                           Json{{"id", id}, {"cols", 200}, {"rows", 50}, {"argv", {"/bin/cat", file.string()}}});
        if (!answer.ok) throw std::runtime_error(answer.json);
        through_bytes = sink.wait_exit();
        through = std::min(through, std::chrono::duration<double>(Clock::now() - start).count());
        call(dispatcher, "pty_kill", Json{{"id", id}});
    }
    const double bare_rate = static_cast<double>(bare_bytes) / bare / 1e6;
    const double through_rate = static_cast<double>(through_bytes) / through / 1e6;
    fmt::print("throughput: bare pseudo-terminal {:.0f} MB/s ({} bytes), through pty_create {:.0f} MB/s ({} bytes)\n",
               bare_rate, bare_bytes, through_rate, through_bytes);
    fmt::print("throughput ratio: {:.2f} (target >= 0.5)\n", through_rate / bare_rate);

    // Echo: a raw-mode cat sends every key straight back.
    sink.reset();
    auto answer = call(dispatcher, "pty_create",
                       Json{{"id", "echo"}, {"cols", 80}, {"rows", 24}, {"argv", {"/bin/sh", "-c", "stty raw -echo; echo ready; exec cat"}}});
    if (!answer.ok) throw std::runtime_error(answer.json);
    sink.reset("ready");
    sink.wait_seen();
    std::vector<double> micros;
    for (int i = 0; i < 2000; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        sink.reset(std::string(1, key));
        auto start = Clock::now();
        call(dispatcher, "pty_write", Json{{"id", "echo"}, {"data", std::string(1, key)}});
        auto seen = sink.wait_seen();
        micros.push_back(std::chrono::duration<double, std::micro>(seen - start).count());
    }
    call(dispatcher, "pty_kill", Json{{"id", "echo"}});
    std::sort(micros.begin(), micros.end());
    fmt::print("echo latency: p50 {:.0f} us, p99 {:.0f} us (target p99 < 5000 us)\n", micros[micros.size() / 2],
               micros[micros.size() * 99 / 100]);
    fs::remove_all(dir);
    return 0;
}

}  // namespace
}  // namespace caldrow

int main() {
    try {
        return caldrow::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "caldrow: bench: %s\n", e.what());
        return 1;
    }
}
