#pragma once
// What the page asks about its own storage, which the web view keeps on disk where the page can't
// see: whether that disk has room for what the page just wrote (the web view drops a write that
// finds the disk full without a word), and whether the data folder holds the stores of an earlier
// start, so that a storage that reads empty can be told from a first start.

#include <cstdint>
#include <filesystem>

namespace caldrow {

class Dispatcher;

// Whether `bytes` more fit on the disk of `folder` (or of its nearest folder that exists) now:
// a reservation of that size is made there and let go at once.
bool disk_has_room(const std::filesystem::path& folder, std::uint64_t bytes);

// Whether `data` holds a workspace, host or snippet store.
bool data_folder_used(const std::filesystem::path& data);

void register_page_storage_commands(Dispatcher& dispatcher);

}  // namespace caldrow
