/*
 * Words the error sentences for pool tasks that threw or were dropped; without a message, task 7
 * gives just "task 7 panicked".
 */
#include "offload/offload.h"

#include <fmt/core.h>

#include "support/text.h"

namespace caldrow {

std::string panic_sentence(std::uint64_t task_id, std::optional<std::string> message) {
    if (!message) return fmt::format("task {} panicked", task_id);
    return fmt::format("task {} panicked with message {}", task_id, debug_quote(*message));
}

std::string cancelled_sentence(std::uint64_t task_id) {
    return fmt::format("task {} was cancelled", task_id);
}

}  // namespace caldrow
