#include "support/read_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace caldrow {

Result<std::string> read_fd(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_os(errno);
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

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
        auto bytes = read_fd(fd);
        if (!bytes) out = std::unexpected(bytes.error());
        // A file that grew past the cap while being read is refused like a large one.
        else if (bytes->size() > max_bytes) out = fail("file too large");
        else out->bytes = std::move(*bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace caldrow
