#pragma once
// What every Claude configuration folder gets before an agent runs there: the status-line hook
// (script plus the "statusLine" entry of settings.json) and links to the user's own memory file,
// skills, agents, commands, output styles and IDE connections.

#include <filesystem>

#include "support/result.h"

namespace caldrow {

Result<void> install_status_line(const std::filesystem::path& config_dir);

// Every failure is ignored; existing entries of the target are never replaced (but an empty
// "ide" folder).
void share_ide_and_memory(const std::filesystem::path& config_dir);

}  // namespace caldrow
