/*
 * Builds git command lines, runs them under a deadline and turns the outcome into output or an
 * error. The runners differ in three ways: whether filter drivers are switched off, whether output
 * stays raw or is made valid UTF-8, and which exit codes count as success. read_filter_drivers
 * fills the set that git_command_without_filters later turns into overrides, so it has to run
 * before the call that should be protected from those drivers. A timeout is marked by its error
 * number, which lets callers keep it apart from git's own failures.
 */
#include "git/runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {
namespace {

std::string trimmed_text(std::string_view bytes) {
    return std::string(trim_unicode(utf8_lossy(bytes)));
}

std::string start_failure(const Error& error) {
    return fmt::format("couldn't run git: {}", error.message);
}

// Atomic because the deadline may be changed on one thread while another is about to start git.
std::atomic<unsigned> configured_deadline{kGitDeadlineSeconds};

// The deadline's failure carries ETIMEDOUT, so that callers can tell it from git's own.
std::unexpected<Error> gave_up(unsigned seconds) {
    return std::unexpected(Error(git_gave_up_sentence(seconds), ETIMEDOUT));
}

}  // namespace

std::string git_gave_up_sentence(unsigned seconds) {
    return fmt::format("git took longer than {} s here — gave up", seconds);
}

unsigned git_deadline_seconds() { return configured_deadline.load(); }
void set_git_deadline_seconds(unsigned seconds) { configured_deadline.store(seconds); }

bool git_timed_out(const Error& error) { return error.os_error == ETIMEDOUT; }

std::unexpected<Error> git_failure_as(const Error& error, std::string sentence) {
    // The original error is passed on whole, so its ETIMEDOUT survives and callers further up can
    // still recognise the timeout.
    if (git_timed_out(error)) return std::unexpected(error);
    return fail(std::move(sentence));
}

// The fixed options are git's own and come before `args`, whose first items may be further global
// options or the subcommand.
ChildCommand git_command(const std::string& repo, const std::vector<std::string>& args) {
    ChildCommand command;
    command.program = "git";
    // A repository's configuration may name programs for git to run: no fsmonitor hook, and no
    // gpg to check the signatures a log would show. Hooks stay: they belong to what the user asked.
    command.args = {"-C", repo, "--no-optional-locks", "-c", "core.quotePath=false", "-c",
                    "core.fsmonitor=false", "-c", "log.showSignature=false"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}

ChildCommand git_command_without_filters(const std::string& repo, const FilterDriverSet* drivers,
                                         const std::vector<std::string>& args) {
    // Starts with no arguments of the caller's, since the filter overrides have to come before the
    // subcommand; `args` is appended at the end.
    ChildCommand command = git_command(repo, {});
    if (drivers) {
        struct Setting {
            const char* name;
            const char* value;
            const char* variable;
        };
        // "required" is switched off along with the three commands, because git treats a required
        // filter that can't run as an error.
        static constexpr Setting kSettings[] = {{"clean", "", "CALDROW_GIT_EMPTY"},
                                                {"smudge", "", "CALDROW_GIT_EMPTY"},
                                                {"process", "", "CALDROW_GIT_EMPTY"},
                                                {"required", "false", "CALDROW_GIT_FALSE"}};
        for (const auto& driver : drivers->names) {
            for (const auto& setting : kSettings) {
                // A driver named "lfs" yields four overrides, from filter.lfs.clean to
                // filter.lfs.required.
                const std::string key = fmt::format("filter.{}.{}", driver, setting.name);
                if (driver.find('=') == std::string::npos) {
                    command.args.push_back("-c");
                    command.args.push_back(key + "=" + setting.value);
                } else {
                    // "-c" splits at the first "=", so a name holding one goes through the
                    // environment instead.
                    command.args.push_back(fmt::format("--config-env={}={}", key, setting.variable));
                    // --config-env names a variable, not a value, so both variables must be in the
                    // child's environment. For a driver "a=b" the argument is
                    // --config-env=filter.a=b.clean=CALDROW_GIT_EMPTY, which git splits at the
                    // last "=".
                    command.env_extra["CALDROW_GIT_EMPTY"] = "";
                    command.env_extra["CALDROW_GIT_FALSE"] = "false";
                }
            }
        }
    }
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}

Result<std::string> git_output_result(bool succeeded, std::string_view out, std::string_view err) {
    if (succeeded) return utf8_lossy(out);
    std::string sentence = trimmed_text(err);
    // Some git commands explain a failure on standard output, so that text is used when standard
    // error is blank.
    if (sentence.empty()) sentence = trimmed_text(out);
    return fail(std::move(sentence));
}

Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args) {
    // No deadline: the longest the helper allows is far beyond any git run.
    auto output = run_with_deadline(git_command(repo, args), UINT_MAX);
    if (!output) return fail(start_failure(output.error()));
    return git_output_result(output->exited_ok(), output->stdout_bytes, output->stderr_bytes);
}

Result<std::string> run_git_timed_bytes(const std::string& repo, const FilterDriverSet* drivers,
                                        const std::vector<std::string>& args, unsigned deadline_seconds) {
    auto output = run_with_deadline(git_command_without_filters(repo, drivers, args), deadline_seconds);
    if (!output) return fail(start_failure(output.error()));
    // A missing status means the deadline passed. It is tested before the exit code, or a timeout
    // would be reported as an ordinary git failure with whatever text had arrived.
    if (!output->status) return gave_up(deadline_seconds);
    if (!output->exited_ok()) return git_output_result(false, output->stdout_bytes, output->stderr_bytes);
    return std::move(output->stdout_bytes);
}

Result<std::string> run_git_timed(const std::string& repo, const FilterDriverSet* drivers,
                                  const std::vector<std::string>& args, unsigned deadline_seconds) {
    auto output = run_git_timed_bytes(repo, drivers, args, deadline_seconds);
    if (output) *output = utf8_lossy(*output);
    return output;
}

Result<std::string> run_git_checked(const std::string& repo, const std::vector<std::string>& args,
                                    const std::vector<int>& accepted) {
    // Read once, so the wait and the sentence about it name the same number even if the setting
    // changes meanwhile.
    const unsigned seconds = git_deadline_seconds();
    auto output = run_with_deadline(git_command(repo, args), seconds);
    if (!output) return fail(start_failure(output.error()));
    if (!output->status) return gave_up(seconds);
    const auto code = output->exit_code();
    if (code && std::find(accepted.begin(), accepted.end(), *code) != accepted.end()) {
        return std::move(output->stdout_bytes);
    }
    // The message takes the first argument as the subcommand, so callers should not put global
    // options ahead of it.
    return fail(fmt::format("git {} failed here: {}", args.empty() ? std::string() : args.front(),
                            trimmed_text(output->stderr_bytes)));
}

// The views point into `output`, so its buffer must outlive them. "a\0\0b\0" gives "a", an empty
// record and "b": the final NUL ends a record and doesn't start another, and a last record without
// a NUL is still returned.
std::vector<std::string_view> split_nul_records(std::string_view output) {
    std::vector<std::string_view> records;
    while (!output.empty()) {
        const auto end = output.find('\0');
        records.push_back(output.substr(0, end));
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    }
    return records;
}

Result<void> read_filter_drivers(const std::string& repo, FilterDriverSet& drivers) {
    // Exit code 1 means that no key matched, which is simply a repository without drivers.
    auto output = run_git_checked(
        repo, {"config", "-z", "--get-regexp", "^filter\\..*\\.(clean|smudge|process)$"}, {0, 1});
    if (!output) return std::unexpected(output.error());
    for (const std::string_view piece : split_nul_records(*output)) {
        if (piece.empty()) continue;
        // With -z each record is the key, a line feed and the value; a key without a value has no
        // line feed and is taken whole.
        const std::string_view key = piece.substr(0, piece.find('\n'));
        constexpr std::string_view kPrefix = "filter.";
        if (key.size() < kPrefix.size() || !key.starts_with(kPrefix)) continue;
        // The last dot is used because a driver's name may hold dots itself: "filter.a.b.clean"
        // gives "a.b". For "filter.lfs.clean" the prefix is 7 long and the last dot is at 10,
        // leaving the 3 characters "lfs".
        const auto last_dot = key.rfind('.');
        if (last_dot == std::string_view::npos || last_dot < kPrefix.size()) continue;
        // The set folds a driver's clean, smudge and process keys into one name, and adds to names
        // read from other repositories.
        drivers.names.emplace(key.substr(kPrefix.size(), last_dot - kPrefix.size()));
    }
    return {};
}

}  // namespace caldrow
