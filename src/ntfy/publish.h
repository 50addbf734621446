#pragma once
// Pushing a notification to the user's ntfy server (JSON publishing to the server's root).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace caldrow {

class Dispatcher;

struct NtfyMessage {
    std::string topic;
    std::string title;
    std::string message;
    std::optional<std::int64_t> priority;
    std::vector<std::string> tags;
};

// The JSON body: keys in alphabetical order, texts cut by characters, priority clamped to 1..5,
// at most 4 valid tags (["robot"] when none).
std::string ntfy_message_body(const NtfyMessage& message);

// Checks the server and topic, then posts; null on a 2xx answer, else the sentence.
Result<void> ntfy_send(std::string server, const NtfyMessage& message);

void register_ntfy_commands(Dispatcher& dispatcher);

}  // namespace caldrow
