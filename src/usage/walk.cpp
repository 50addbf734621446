/*
 * Finds the transcripts below one configuration folder and passes their counted replies to a
 * callback. walk_transcripts goes through the project folders and picks files by name and age;
 * read_transcript cuts each file into lines in a growing buffer and asks the shared rules about
 * each. Files or folders that can't be read are passed over silently, so a caller can't tell them
 * from empty ones.
 */
#include "usage/walk.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <simdjson.h>

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// The name needs something before its last dot, so "a.b.jsonl" passes and a bare ".jsonl" doesn't.
// Case matters.
bool is_transcript(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

bool valid_utf8(const char* data, std::size_t size) { return simdjson::validate_utf8(data, size); }

// Feeds the file's lines to the rules until its end, a read error or a line that is not UTF-8.
void read_transcript(int fd, UsageLineRules& rules, const std::function<void(const JsonlEntry&)>& visit) {
    std::vector<char> buffer(kChunk + kLinePadding);
    std::size_t filled = 0;
    bool at_end = false;
    while (!at_end) {
        // Whole lines are moved out after each read, so a full buffer holds one unfinished line.
        // It must grow, since a read with no room would return 0 and look like the end of the
        // file.
        if (filled == buffer.size() - kLinePadding) buffer.resize(buffer.size() * 2);  // one line fills it
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - kLinePadding - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) at_end = true;
        filled += static_cast<std::size_t>(n);
        const char* data = buffer.data();
        std::size_t start = 0;
        // When the chunk's whole lines are UTF-8 together, so is each of them.
        const char* last_nl = static_cast<const char*>(::memrchr(data, '\n', filled));
        // One check of the whole block spares a check per line. If it fails, lines are checked
        // singly, so those before the bad one still count. At the end of the file only an
        // unfinished line can be left; it has no newline, so chunk_ok is false and it gets its own
        // check.
        const bool chunk_ok = last_nl && valid_utf8(data, static_cast<std::size_t>(last_nl - data));
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(data + start, '\n', filled - start));
            // Without a newline the rest waits for more data, unless the file has ended and the
            // rest is its last line.
            if (!nl && !(at_end && start < filled)) break;
            const std::size_t end = nl ? static_cast<std::size_t>(nl - data) : filled;
            std::size_t len = end - start;
            if (len > 0 && data[start + len - 1] == '\r') --len;
            if (len > 0) {
                if (!chunk_ok && !valid_utf8(data + start, len)) return;
                if (const JsonlEntry* entry = rules.accept(std::string_view(data + start, len))) visit(*entry);
            }
            start = nl ? end + 1 : filled;
        }
        // The unfinished line moves to the front and the next read continues it. The regions may
        // overlap, hence memmove.
        std::memmove(buffer.data(), data + start, filled - start);
        filled -= start;
    }
}

}  // namespace

void walk_transcripts(const fs::path& config_dir, const WalkOptions& options,
                      const std::function<void(const JsonlEntry&)>& visit) {
    const fs::path projects = config_dir / "projects";
    std::error_code ec;
    if (!fs::is_directory(projects, ec)) return;
    // Shared by all projects of the folder, so a reply copied from one transcript to another
    // counts once.
    UsageLineRules rules;
    for (fs::directory_iterator project(projects, ec), end; !ec && project != end; project.increment(ec)) {
        std::error_code e;
        if (!fs::is_directory(project->path(), e)) continue;
        for (fs::directory_iterator file(project->path(), e); !e && file != end; file.increment(e)) {
            const fs::path& path = file->path();
            if (!is_transcript(path)) continue;
            if (options.modified_since) {
                struct stat info{};
                // When lstat fails the file is not skipped; open decides instead.
                if (::lstat(path.c_str(), &info) == 0 &&
                    info.st_mtim.tv_sec * 1'000'000LL + info.st_mtim.tv_nsec / 1000 < *options.modified_since) {
                    continue;
                }
            }
            // Counted after the age test but before open, so an unreadable file counts and one
            // skipped for its age doesn't.
            if (options.files_found) ++*options.files_found;
            // O_NONBLOCK keeps open from waiting for a writer on a FIFO; the type can be checked
            // only once the descriptor exists.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) continue;
            struct stat info{};
            // A FIFO or device in the project folder is not a transcript and must not block.
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) read_transcript(fd, rules, visit);
            ::close(fd);
        }
    }
}

}  // namespace caldrow
