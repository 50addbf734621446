#pragma once
// The page's narrow window onto the local file system: open or reveal a path, read a text file
// inside a folder or an agent's background output, list markdown documents and subfolders,
// check a typed folder and create one. Every command runs its body on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace caldrow {

class Dispatcher;

// fs_open, fs_read_task_output, fs_read_text, fs_list_markdown, fs_list_dirs, fs_resolve_dir,
// fs_make_dir (all asynchronous).
void register_local_file_commands(Dispatcher& dispatcher);

// ---- Shared pieces

// The part of the last component after its last ".", when that dot is not the component's
// first character (".bashrc" has none; "name." has the empty one).
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The path made absolute with every link, "." and ".." resolved; the system error otherwise.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, compared component by component (both canonical).
bool path_lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// A file's text for display: refused above 4 MiB ("file too large to preview (5.5 MB; limit
// 4 MB)"); invalid UTF-8 replaced.
Result<std::string> read_text_capped(const std::filesystem::path& path);
Result<std::string> read_text_capped_fd(int fd, std::uint64_t size);

// ---- fs_open

enum class OpenAction { open, reveal };

// What fs_open does with an existing canonical path: open files of the known document and
// source types and plain folders, reveal the rest. Executable files and desktop launchers are
// refused outright (the opener's check_openable).
Result<OpenAction> decide_open_action(const std::filesystem::path& canonical);

Result<std::string> fs_open(std::string path);

// ---- fs_read_task_output

// The folders an agent writes its background output to: "claude-<uid>" in "/tmp" and in the
// temporary folder ($TMPDIR, else "/tmp").
std::vector<std::filesystem::path> agent_output_folders(unsigned uid);

Result<std::string> fs_read_task_output(std::string path);

}  // namespace caldrow
