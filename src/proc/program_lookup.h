#pragma once
// Finding the program a child runs. A name holding "/" is a path (relative ones taken from the
// child's start folder); a bare name is looked up along PATH only, never in the start folder,
// so a repository cannot plant a program that a bare name would pick up.

#include <optional>
#include <string>

#include "support/result.h"

namespace caldrow {

// Answers the path to execute, or "Unable to spawn <program> because …" naming what was found.
// `path_var` is the PATH of the child's environment (nothing when it has none).
Result<std::string> resolve_program(const std::string& program, const std::string& start_folder,
                                    const std::optional<std::string>& path_var);

}  // namespace caldrow
