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

// Run before the web view starts, on the folder of its local-storage database. The web view drops
// a database it can't open, and on a full disk it can't: the page's settings, sessions, prompts
// and templates would be gone for good. So while the disk has no room the folder waits beside
// itself under another name, and at the first start with room it takes its place again (what a
// start on the full disk left there holds nothing: the page writes nothing then).
void keep_page_storage_through_full_disk(const std::filesystem::path& local_storage);

// Whether `data` holds what only use leaves there: a workspace or snippet store, a sync state.
bool data_folder_used(const std::filesystem::path& data);

void register_page_storage_commands(Dispatcher& dispatcher);

}  // namespace caldrow
