/*
 * Locates Claude Code's session transcripts and streams their text. transcript_project_dirs turns
 * a workspace, or its absence, into the projects folders to search; find_session_transcript then
 * looks for one session in one of those folders, and read_transcript_lines gathers the lines that
 * look like JSON objects through for_each_window_line. The session id is joined into a path as it
 * stands, so it has to pass is_session_id first. Nothing is kept between calls.
 */
#include "claude_chat/transcripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "claude_shared/config_dirs.h"
#include "core/data_dir.h"
#include "proc/unique_fd.h"
#include "support/ids.h"
#include "support/text.h"
#include "workspace/store.h"

namespace fs = std::filesystem;

namespace caldrow {

// Checks length and alphabet, not where the hyphens stand, so 36 hyphens pass too. Neither a slash
// nor a dot is accepted, which keeps an id from reaching outside the folder it is joined to.
bool is_session_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<void> check_session_id(std::string_view id) {
    if (!is_session_id(id)) return fail("invalid session id: " + std::string(id));
    return {};
}

std::string project_folder_name(std::string_view folder) {
    const std::string text = utf8_lossy(folder);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the whole character, which relies on utf8_lossy having
        // run first. "é" (C3 A9) is two bytes and gives one hyphen, so "/home/u/é_1" becomes
        // "-home-u---1".
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const bool alnum = (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || (lead >= '0' && lead <= '9');
        if (alnum) out += static_cast<char>(lead);
        else out += length == 4 ? "--" : "-";  // beyond U+FFFF: two UTF-16 units
        i += length;
    }
    return out;
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
}

Result<std::vector<fs::path>> transcript_project_dirs(const WorkspaceStore& store,
                                                      const std::optional<std::string>& workspace_id,
                                                      TranscriptFolders folders) {
    std::vector<fs::path> out;
    if (!workspace_id) {
        fs::path home = home_dir();
        if (home.empty()) return fail("no home dir");
        out.push_back(home / ".claude/projects");
        return out;
    }
    if (!is_valid_id(*workspace_id) || !find_workspace(store, *workspace_id)) {
        return fail("unknown workspace: " + *workspace_id);
    }
    const auto dirs = folders == TranscriptFolders::resume ? resume_search_dirs(*workspace_id)
                                                           : workspace_agent_config_dirs(*workspace_id);
    for (const auto& dir : dirs) out.push_back(dir / "projects");
    return out;
}

std::optional<fs::path> find_session_transcript(const fs::path& projects, const std::string& session_id) {
    const std::string name = session_id + ".jsonl";
    std::error_code ec;
    // A missing projects folder sets ec and ends the loop at once; a candidate that can't be
    // examined sets e and the search goes on.
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path candidate = it->path() / name;
        std::error_code e;
        if (fs::is_regular_file(candidate, e)) return candidate;
    }
    return std::nullopt;
}

Result<void> for_each_window_line(const fs::path& path, const std::function<bool(std::string&)>& on_line) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail_os(errno);
    bool skip_first = false;
    struct stat st {};
    // A file of exactly the window's size is read whole; with 100 bytes more, reading starts at
    // offset 100. If fstat fails, reading starts at the beginning.
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kTranscriptWindow) {
        if (::lseek(fd.get(), st.st_size - static_cast<off_t>(kTranscriptWindow), SEEK_SET) < 0) return fail_os(errno);
        skip_first = true;
    }
    std::string line;
    std::string buffer(65536, '\0');
    auto deliver = [&]() {
        if (skip_first) {
            skip_first = false;
            line.clear();
            return true;
        }
        // Checked per whole line, so a character split between two reads has been joined again.
        // The clear() after it gives the moved-from string a known state.
        std::string text = is_valid_utf8(line) ? std::move(line) : utf8_lossy(line);
        line.clear();
        return on_line(text);
    };
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        for (;;) {
            auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, nl));
            chunk.remove_prefix(nl + 1);
            if (!deliver()) return {};
        }
    }
    // A last line without a line feed still counts, unless it is the partial first line, which
    // deliver drops.
    if (!line.empty()) deliver();
    return {};
}

bool starts_like_object(std::string_view line) {
    auto first = line.find_first_not_of(" \t\r\n\f\v");
    return first != std::string_view::npos && line[first] == '{';
}

Result<std::vector<std::string>> read_transcript_lines(const fs::path& path) {
    std::vector<std::string> lines;
    auto read = for_each_window_line(path, [&](std::string& line) {
        if (starts_like_object(line)) lines.push_back(std::move(line));
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return lines;
}

}  // namespace caldrow
