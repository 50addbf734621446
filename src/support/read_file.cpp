#include "support/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace caldrow {
namespace {

// The bytes up to the end, or `limit` + 1 of them when there are more: a file that grows while
// it is read can't make the reader run away.
Result<std::string> read_fd_up_to(int fd, std::size_t limit) {
    std::string content;
    char buffer[65536];
    while (content.size() <= limit) {
        const std::size_t want = std::min(sizeof buffer, limit - content.size() + 1);
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace

Result<std::string> read_fd(int fd) { return read_fd_up_to(fd, SIZE_MAX - 1); }

Result<std::string> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_os(errno);
    auto content = read_fd(fd);
    ::close(fd);
    return content;
}

Result<RegularFile> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool follow_links) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return fail_os(errno);
    struct stat info{};
    Result<RegularFile> out = RegularFile{};
    if (::fstat(fd, &info) != 0) {
        out = fail_os(errno);
    } else if (!S_ISREG(info.st_mode)) {
        out = fail("not a regular file");
    } else if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        out = fail("file too large");
    } else {
        out->mtime_sec = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        auto bytes = read_fd_up_to(fd, max_bytes);
        if (!bytes) out = std::unexpected(bytes.error());
        // A file that grew past the cap while being read is refused like a large one.
        else if (bytes->size() > max_bytes) out = fail("file too large");
        else out->bytes = std::move(*bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace caldrow
