#pragma once
// Transcript search: the words of a query in what the user and the agent said, over the projects
// folders of every workspace and extra account, newest session first, bounded in hits (50),
// passages per session (4) and time (8 s), and stopped as soon as the search generation moves.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json.h"

namespace caldrow {

struct SearchRoot {
    std::string workspace_id;  // empty for an extra account's folder
    std::filesystem::path projects;
};

// A workspace's folder, for attributing hits found in account folders.
struct WorkspaceFolder {
    std::string workspace_id;
    std::string folder;
};

struct SearchLimits {
    std::size_t max_hits = 50;
    std::chrono::nanoseconds budget = std::chrono::seconds(8);
};

// Answers the SearchResult object. `generation` is this search's own value of `counter`.
Json search_transcripts(const std::string& query, const std::vector<SearchRoot>& roots,
                        const std::vector<WorkspaceFolder>& workspaces, const std::atomic<std::uint64_t>& counter,
                        std::uint64_t generation, const SearchLimits& limits = {});

}  // namespace caldrow
