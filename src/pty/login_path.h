#pragma once
// The PATH a terminal of a workspace would have, asked of the user's own shell (run
// interactively on the workspace's start-up files), and where agent programs are found.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "claude_shared/workspace_env.h"

namespace caldrow {

inline constexpr unsigned kLoginPathDeadlineSeconds = 8;

// Answers the PATH, or nothing when the shell could not be run, ran past the deadline or printed
// no marker line. Answers are kept for 600 s per `cache_key` (a workspace id, or "" for none),
// shell, HOME and starting PATH.
std::optional<std::string> login_shell_path(const std::string& cache_key, const std::string& shell,
                                            const PreparedEnv& prepared,
                                            unsigned deadline_seconds = kLoginPathDeadlineSeconds);

// The PATH in the probe's output: the rest of the first line that starts with the marker
// "__CALDROW_PATH__="; nothing when there is none or it is empty.
std::optional<std::string> path_from_probe_output(const std::string& output);

// The first executable candidate: PATH's entries, then the usual installation folders.
std::optional<std::filesystem::path> find_agent_program(const std::string& name, const std::string& path_var,
                                                        const std::optional<std::filesystem::path>& home,
                                                        const std::vector<std::filesystem::path>& extra);

// PATH with the program's own folder in front, unless PATH already lists it.
std::string path_with_program_dir(const std::filesystem::path& program, const std::string& path_var);

// The version folders in `dir` ("v20.11.1", "18.19.0", …), newest first.
std::vector<std::filesystem::path> version_folders(const std::filesystem::path& dir);

}  // namespace caldrow
