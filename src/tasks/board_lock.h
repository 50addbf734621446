#pragma once
// What keeps the user's board writes and the sync engine's apart: one lock every board writer
// holds, and a per-board count of the sync engine's writes that the page sends back.

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace caldrow {

std::mutex& board_write_lock();

std::filesystem::path canonical_board_key(const std::filesystem::path& root);
std::uint64_t board_sync_rev(const std::filesystem::path& root);
// Called by the board merge after it wrote the board.
void raise_board_sync_rev(const std::filesystem::path& root);

}  // namespace caldrow
