#pragma once
// Shell history of every workspace: each workspace's shells keep their own ".zsh_history" and
// ".bash_history" in its home folder; read together they give one list of distinct commands,
// most recent first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace caldrow {

struct HistorySource {
    std::string workspace_id;
    std::filesystem::path home;
};

struct HistoryEntry {
    std::string command;
    std::string workspaceId;
    std::int64_t ts = 0;
};

void to_json(Json& out, const HistoryEntry& entry);

using HistoryLines = std::vector<std::pair<std::int64_t, std::string>>;  // (time, command)

// zsh writes bytes 0x83..0xFF (and a few control bytes) as 0x83 followed by the byte XOR 0x20.
std::string unmetafy_zsh(std::string_view bytes);
HistoryLines parse_zsh_history(std::string_view text);
HistoryLines parse_bash_history(std::string_view text);

// Reads the sources in order, ".zsh_history" before ".bash_history"; unreadable files add nothing.
std::vector<HistoryEntry> read_shell_history(const std::vector<HistorySource>& sources);

}  // namespace caldrow
