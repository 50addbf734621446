#pragma once
// What a person recognises a past session by: its title (the user's, else the agent's), its first
// prompt and its working folder, read from the head and tail of its transcript only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace caldrow {

struct SessionSummary {
    std::string first_prompt;  // empty when only a title was found
    std::optional<std::string> title;
    std::optional<std::string> cwd;
};

std::optional<SessionSummary> read_session_summary(const std::filesystem::path& transcript);

// The prompt as shown and searched: command wrappers as "/name args", nothing for the
// program's own notes, "(image)" for a message of images only.
std::optional<std::string> clean_prompt_text(std::string_view text, std::size_t image_count);

// White space collapsed, at most 120 characters ("…" after the first 119).
std::string clamp_display_text(std::string_view text);

}  // namespace caldrow
