#pragma once
// Reading the transcripts of one agent configuration folder: "<folder>/projects/<project>/*.jsonl",
// line by line, through the usage-line rules with one seen set for the folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "usage/records.h"

namespace caldrow {

struct WalkOptions {
    // Files last modified before this (microseconds since the epoch) are not opened.
    std::optional<std::int64_t> modified_since;
    // Counts the transcript files found, opened or not.
    std::uint32_t* files_found = nullptr;
};

void walk_transcripts(const std::filesystem::path& config_dir, const WalkOptions& options,
                      const std::function<void(const JsonlEntry&)>& visit);

}  // namespace caldrow
