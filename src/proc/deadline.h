#pragma once
// Running an outside program that could hang: input from the null device (or given bytes), both outputs drained
// by reader threads, the child and everything it started killed when the deadline passes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "proc/child_start.h"
#include "support/result.h"

namespace caldrow {

// A prepared child: program (looked up along PATH when it has no "/"), arguments, working
// folder, and the environment (the whole environment when `env` is not set).
struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    std::optional<std::map<std::string, std::string>> env;  // replaces the environment
    std::map<std::string, std::string> env_extra;             // added on top
    std::vector<std::string> env_remove;
    // Bytes fed to the child's standard input (the null device when none).
    std::optional<std::string> input;
    // The child leads a session of its own, with no controlling terminal to ask the user in.
    bool own_session = false;
    // Called with the child's process id as soon as it runs.
    std::function<void(pid_t)> started;
};

// The start of a prepared child: its program looked up, its arguments, working folder,
// environment and session; the caller sets its streams.
Result<ChildStart> child_start_of(const ChildCommand& command);

struct TimedOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<int> status;  // raw wait status; none when killed at the deadline
    bool timed_out = false;     // the deadline passed and the child's group was killed
    // errno of a failed write of `input` (EPIPE too when the child ended before taking it all),
    // 0 when it all went in.
    int input_error = 0;

    bool exited_ok() const;
    std::optional<int> exit_code() const;
};

// Answers the output, or the system error of starting the child.

Result<TimedOutput> run_with_deadline(const ChildCommand& command, unsigned deadline_seconds);

// What a child bounded in time and output wrote, and how it ended.
struct CappedOutput {
    std::string stdout_text;  // up to the cap, invalid UTF-8 replaced
    std::string stderr_text;  // up to kStderrCap bytes, invalid UTF-8 replaced
    std::optional<int> exit_code;  // only for a normal exit
    bool stdout_cut = false;  // standard output went past the cap; the child was killed
    bool timed_out = false;   // the deadline passed; the child was killed
};

inline constexpr std::size_t kStderrCap = 65536;

// Runs `command` with `input` on its standard input (then closed), killing it when `deadline`
// passes or its standard output goes past `stdout_cap` bytes. Output beyond a cap is read and
// dropped whole chunks at a time, so the child never blocks on a full pipe. Blocking.
Result<CappedOutput> run_child_capped(const ChildCommand& command, std::string input,
                                      std::chrono::milliseconds deadline, std::size_t stdout_cap);

}  // namespace caldrow
