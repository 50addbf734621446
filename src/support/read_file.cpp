#include "support/read_file.h"

#include <cerrno>
#include <fcntl.h>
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

}  // namespace caldrow
