// Terminal output throughput and keystroke echo latency, through the whole back-end path of a
// terminal: pty_create → reader thread → "pty-data" events → the page outbox → the thread that
// hands batches to the page (here it plays the page too: it decodes what it watches for and
// acknowledges consumed bytes with pty_ack in the terminal view's steps).
//
// Throughput: `cat` of a 32 MiB file through that path, against the same file read by a bare
// loop on a pseudo-terminal (8192-byte reads, nothing else), printed as a ratio.
// Echo: pty_write of one key to the batch that carries its echo, p50 and p99, while busy
// processes (other programs on a loaded machine) keep half the usable cores busy. The same keys
// echoed through a bare pseudo-terminal under the same load are printed beside it: the floor any
// program could reach on this machine at that moment.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/page_outbox.h"
#include "app/startup.h"
#include "core/state.h"
#include "offload/pool.h"
#include "proc/child_process.h"
#include "pty/pseudo_terminal.h"
#include "pty/pty_state.h"
#include "pty/reader.h"
#include "support/codec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace caldrow {
namespace {

constexpr std::size_t kFileSize = 32u * 1024 * 1024;
// Rounds of each, taken in turns. On a shared machine one `cat` moves by a third from one run to
// the next, with the writer, the kernel's worker and the reader each waiting for a core: many
// short rounds, each comparing runs made one right after the other, and the median of those
// ratios, tell the path's own cost where the best of a few long runs each told a moment's luck.
constexpr int kRounds = 15;
// The page's credit step: the least that wakes a paused reader at once.
constexpr std::size_t kPageAckBytes = kFlowHighMark + kPtyChunkSize - kFlowLowMark;
constexpr std::size_t kBatchBytes = 1 << 20;  // the shell's largest batch

// Events go through the real outbox; a thread of its own plays the main loop and the page.
class PagePath final : public Emitter {
public:
    Dispatcher* dispatcher = nullptr;

    PagePath() : outbox_([this](Pace) { wake(); }), main_([this] { run(); }) {}
    ~PagePath() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        main_.join();
    }

    void emit_json(std::string_view event, std::string payload) override { outbox_.push_event(event, std::move(payload)); }
    void emit_json_base64(std::string_view event, std::string head, std::string bytes,
                          std::string_view tail, Pace pace) override {
        outbox_.push_event_base64(event, std::move(head), std::move(bytes), tail, pace);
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
    void wake() {
        {
            std::lock_guard lock(mutex_);
            pending_ = true;
        }
        woken_.notify_one();
    }

    void run() {
        pthread_setname_np(pthread_self(), "page");
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                woken_.wait(lock, [&] { return pending_ || stop_; });
                if (stop_) return;
                pending_ = false;
            }
            while (true) {
                std::string batch = outbox_.take_batch(kBatchBytes).messages;
                if (batch.empty()) break;
                consume(batch);
            }
        }
    }

    // The batch is JSON text: [["pty-data",{"id":"…","data":"…"}], …] in queued order.
    void consume(std::string_view batch) {
        const auto now = Clock::now();
        std::size_t at = 0;
        constexpr std::string_view kEvent = "[\"pty-";
        while ((at = batch.find(kEvent, at)) != std::string_view::npos) {
            at += kEvent.size();
            if (batch.substr(at, 5) == "exit\"") {
                std::lock_guard lock(mutex_);
                exited_ = true;
                changed_.notify_all();
                continue;
            }
            const auto id_start = batch.find("\"id\":\"", at) + 6;
            const std::string id(batch.substr(id_start, batch.find('"', id_start) - id_start));
            const auto data_start = batch.find("\"data\":\"", at) + 8;
            const auto data_end = batch.find('"', data_start);
            const std::string_view data = batch.substr(data_start, data_end - data_start);
            at = data_end;
            std::size_t bytes = data.size() / 4 * 3;
            if (!data.empty() && data.back() == '=') --bytes;
            if (data.size() > 1 && data[data.size() - 2] == '=') --bytes;
            unacked_ += bytes;
            if (unacked_ >= kPageAckBytes) {
                Json ack = {{"id", id}, {"bytes", unacked_}};
                dispatcher->dispatch(Invocation{"pty_ack", ack.dump(), [](Answer) {}});
                unacked_ = 0;
            }
            std::lock_guard lock(mutex_);
            received_ += bytes;
            if (!watch_.empty()) {
                auto decoded = base64_decode(data);
                if (decoded && decoded->find(watch_) != std::string::npos) {
                    seen_ = now;
                    watch_.clear();
                    changed_.notify_all();  // only then: a waiter woken per chunk would cost the run
                }
            }
        }
    }

    PageOutbox outbox_;
    std::mutex mutex_;
    std::condition_variable woken_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stop_ = false;
    std::size_t unacked_ = 0;  // touched by the page thread only
    std::size_t received_ = 0;
    bool exited_ = false;
    std::string watch_;
    Clock::time_point seen_;
    std::thread main_;
};

// Other programs keeping half the cores this process may use busy: one spinning process per
// core, each in a session of its own, at the ordinary priority. Not every core: with more
// runnable programs than cores each hop of an echo (the terminal's kernel worker, the child, the
// reader) waits for a time slice, and even a bare pseudo-terminal's p99 is then several
// milliseconds, whatever the program does.
class Load {
public:
    Load() {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        sched_getaffinity(0, sizeof cpus, &cpus);
        for (int i = 0; i < std::max(1, CPU_COUNT(&cpus) / 2); ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                setsid();
                for (;;) asm volatile("" ::: "memory");
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : children_) ::kill(pid, SIGKILL);
        for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t size() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

constexpr int kEchoKeys = 2000;
const char* const kRawCat = "stty raw -echo; echo ready; exec cat";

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

// User and system time of this process so far.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

PseudoTerminal bare_child(std::uint16_t rows, std::uint16_t cols, std::vector<std::string> argv,
                          std::optional<ChildProcess>& child) {
    auto pty = PseudoTerminal::open(rows, cols);
    if (!pty) throw std::runtime_error(pty.error().message);
    PtyChildSpec spec{argv.front(), argv.front(), argv, {"PATH=/usr/bin:/bin"}, "/"};
    auto pid = pty->spawn(spec);
    if (!pid) throw std::runtime_error(pid.error().message);
    child.emplace(*pid);
    return std::move(*pty);
}

// Reads the bare pseudo-terminal until `wanted` shows; false at the end of its output.
bool bare_read_until(const PseudoTerminal& pty, char wanted) {
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(pty.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (std::find(buffer, buffer + n, wanted) != buffer + n) return true;
    }
}

// How a bare loop reads the pseudo-terminal.
enum class BareReads {
    Blocking,  // 8192-byte blocking reads: the reference
    AsReader,  // the reader thread's own reads (up to a whole chunk while more is waiting), nothing else
};

// The reference: the same cat, read straight off the pseudo-terminal. Like the pipeline's round,
// which ends when the page learns the exit, it ends when the child's end is known.
double bare_seconds(const fs::path& file, std::size_t& bytes, BareReads reads) {
    auto start = Clock::now();
    std::optional<ChildProcess> child;
    auto pty = bare_child(50, 200, {"/bin/cat", file.string()}, child);
    bytes = 0;
    if (reads == BareReads::AsReader) {
        if (auto made = pty.set_nonblocking(); !made) throw std::runtime_error(made.error().message);
        std::vector<char> buffer(kPtyChunkSize);
        while (const std::size_t n = read_output_chunk(pty.fd(), -1, buffer)) bytes += n;
    } else {
        std::vector<char> buffer(8192);
        for (;;) {
            ssize_t n = ::read(pty.fd(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes += static_cast<std::size_t>(n);
        }
    }
    if (auto ended = child->wait_for(std::chrono::seconds(10)); !ended || !*ended) {
        throw std::runtime_error("the bare child outlived its output");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double pipeline_seconds(Dispatcher& dispatcher, PagePath& page, const fs::path& file, const std::string& id,
                        std::size_t& bytes) {
    page.reset();
    auto start = Clock::now();
    auto answer = call(dispatcher, "pty_create",
                       Json{{"id", id}, {"cols", 200}, {"rows", 50}, {"argv", {"/bin/cat", file.string()}}});
    if (!answer.ok) throw std::runtime_error(answer.json);
    bytes = page.wait_exit();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    call(dispatcher, "pty_kill", Json{{"id", id}});
    return seconds;
}

std::vector<double> bare_echo() {
    std::optional<ChildProcess> child;
    auto pty = bare_child(24, 80, {"/bin/sh", "-c", kRawCat}, child);
    if (!bare_read_until(pty, '\n')) throw std::runtime_error("the bare echo child ended");
    std::vector<double> micros;
    for (int i = 0; i < kEchoKeys; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        auto start = Clock::now();
        if (::write(pty.fd(), &key, 1) != 1 || !bare_read_until(pty, key)) {
            throw std::runtime_error("the bare echo child ended");
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    child->kill();
    return micros;
}

std::vector<double> pipeline_echo(Dispatcher& dispatcher, PagePath& page) {
    page.reset("ready");
    auto answer = call(dispatcher, "pty_create",
                       Json{{"id", "echo"}, {"cols", 80}, {"rows", 24}, {"argv", {"/bin/sh", "-c", kRawCat}}});
    if (!answer.ok) throw std::runtime_error(answer.json);
    page.wait_seen();
    std::vector<double> micros;
    for (int i = 0; i < kEchoKeys; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        page.reset(std::string(1, key));
        auto start = Clock::now();
        call(dispatcher, "pty_write", Json{{"id", "echo"}, {"data", std::string(1, key)}});
        auto seen = page.wait_seen();
        micros.push_back(std::chrono::duration<double, std::micro>(seen - start).count());
    }
    call(dispatcher, "pty_kill", Json{{"id", "echo"}});
    return micros;
}

int run() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("caldrow-bench-{}", getpid());
    fs::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    const fs::path file = dir / "out.txt";
    make_file(file);

    StateRegistry state;
    manage_states(state);
    PagePath page;
    Dispatcher dispatcher(AppContext{state, page, TaskPool::shared()});
    register_commands(dispatcher);
    page.dispatcher = &dispatcher;

    // The three ways in turns, each round starting with the next one, so that none always runs
    // first after the machine's other work.
    enum Way { Bare, AsReader, Through, kWays };
    struct Tally {
        std::vector<double> rates;  // MB/s, per round
        double cpu = 0;             // this process's processor time, all rounds
        std::size_t bytes = 0;
    };
    std::array<Tally, kWays> tally;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kWays; ++k) {
            const int way = (round + k) % kWays;
            Tally& t = tally[way];
            const double used = cpu_seconds();
            const double seconds =
                way == Through ? pipeline_seconds(dispatcher, page, file, fmt::format("bench-{}", round), t.bytes)
                               : bare_seconds(file, t.bytes, way == Bare ? BareReads::Blocking : BareReads::AsReader);
            t.cpu += cpu_seconds() - used;
            t.rates.push_back(static_cast<double>(t.bytes) / seconds / 1e6);
        }
    }
    const auto median = [](std::vector<double> xs) {
        std::sort(xs.begin(), xs.end());
        return xs[xs.size() / 2];
    };
    const auto best = [](const Tally& t) { return *std::max_element(t.rates.begin(), t.rates.end()); };
    // Each round's ratio of two ways, their runs made one right after the other.
    const auto paired = [&](Way of, Way to) {
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round) ratios.push_back(tally[of].rates[round] / tally[to].rates[round]);
        return median(ratios);
    };
    fmt::print("throughput, {} rounds of {} MiB: bare pseudo-terminal median {:.0f} MB/s (best {:.0f}), through "
               "pty_create median {:.0f} MB/s (best {:.0f}); {} bytes each\n",
               kRounds, kFileSize >> 20, median(tally[Bare].rates), best(tally[Bare]), median(tally[Through].rates),
               best(tally[Through]), tally[Through].bytes);
    // The reader's reads alone, without the events: what the through path's reading costs by
    // itself, so that a ratio below target tells the reads from the rest of the path.
    fmt::print("bare loop reading as the reader does: median {:.0f} MB/s (best {:.0f})\n",
               median(tally[AsReader].rates), best(tally[AsReader]));
    // The processor time (this process's threads, not the child's) tells what wall time on a
    // busy machine hides.
    fmt::print("processor time per round: bare loop {:.3f} s, reading as the reader {:.3f} s, through pty_create "
               "{:.3f} s\n",
               tally[Bare].cpu / kRounds, tally[AsReader].cpu / kRounds, tally[Through].cpu / kRounds);
    fmt::print("throughput ratio, the median of the rounds' own: {:.2f} (target >= 0.9); against reading as the "
               "reader {:.2f}; the best runs' {:.2f}\n",
               paired(Through, Bare), paired(Through, AsReader), best(tally[Through]) / best(tally[Bare]));

    // Echo: a raw-mode cat sends every key straight back.
    Load load;
    const auto floor = percentiles(bare_echo());
    const auto echo = percentiles(pipeline_echo(dispatcher, page));
    fmt::print("echo latency, {} busy processes: bare pseudo-terminal p50 {:.0f} us, p99 {:.0f} us\n", load.size(),
               floor.p50, floor.p99);
    fmt::print("echo latency: p50 {:.0f} us, p99 {:.0f} us (target p99 < 1000 us)\n", echo.p50, echo.p99);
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
