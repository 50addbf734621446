#pragma once
// Every git call goes through these runners: fixed leading options ("-C" and the folder, no
// optional locks, literal paths in output, no fsmonitor, no signature checks in logs),
// optionally the repository's content filter drivers switched off so that a status or diff never
// runs a program the repository configured, and the outcome turned into git's output or one
// sentence for the user.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proc/deadline.h"
#include "support/result.h"

namespace caldrow {

// The names of a repository's filter drivers, and whether nested submodules' drivers were read
// into the set too (then a status need not ignore changes inside submodules).
struct FilterDriverSet {
    std::set<std::string> names;
    bool covers_submodules = false;
};

inline constexpr unsigned kGitDeadlineSeconds = 60;

// How long the timed runners wait for git: 60 s, shorter in tests of a git that hangs.
unsigned git_deadline_seconds();
void set_git_deadline_seconds(unsigned seconds);

// "git took longer than <seconds> s here — gave up": what a git that ran out of time says.
std::string git_gave_up_sentence(unsigned seconds);
// Whether a runner's failure is git running out of time. Such a failure says so and is passed
// on: it never reads as what a failing git would mean ("not a repository", "no commits").
bool git_timed_out(const Error& error);
// The failure of a git call given the meaning `sentence`, unless git ran out of time.
std::unexpected<Error> git_failure_as(const Error& error, std::string sentence);

ChildCommand git_command(const std::string& repo, const std::vector<std::string>& args);
// git_command with every driver of `drivers` (when given) switched off.
ChildCommand git_command_without_filters(const std::string& repo, const FilterDriverSet* drivers,
                                         const std::vector<std::string>& args);

// Standard output on success; else git's trimmed standard error, else its trimmed output.
Result<std::string> git_output_result(bool succeeded, std::string_view out, std::string_view err);

// Waits for git however long it runs.
Result<std::string> run_git(const std::string& repo, const std::vector<std::string>& args);
// Gives up after git_deadline_seconds (or `deadline_seconds`) with
// "git took longer than 60 s here — gave up".
Result<std::string> run_git_timed(const std::string& repo, const FilterDriverSet* drivers,
                                  const std::vector<std::string>& args,
                                  unsigned deadline_seconds = git_deadline_seconds());
// run_git_timed answering standard output as raw bytes (status paths need not be UTF-8).
Result<std::string> run_git_timed_bytes(const std::string& repo, const FilterDriverSet* drivers,
                                        const std::vector<std::string>& args,
                                        unsigned deadline_seconds = git_deadline_seconds());
// Raw standard output when git exits with one of `accepted`; else
// "git <subcommand> failed here: <stderr>".
Result<std::string> run_git_checked(const std::string& repo, const std::vector<std::string>& args,
                                    const std::vector<int>& accepted);

// The records of git's -z output, in order; an empty record between two NULs is kept.
std::vector<std::string_view> split_nul_records(std::string_view output);

// Adds the names of the repository's clean/smudge/process drivers to `drivers`.
Result<void> read_filter_drivers(const std::string& repo, FilterDriverSet& drivers);

}  // namespace caldrow
