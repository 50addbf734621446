#include "chat_search/line_scan.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "chat_search/query.h"

namespace caldrow {
namespace {

constexpr std::size_t kReadPiece = 262'144;

// Reads into buffer[used, size); the bytes read, 0 at the end of the file or on an error.
std::size_t read_some(int fd, std::string& buffer, std::size_t used) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace

void scan_lines(int fd, const FragmentFinder* fragment, std::string& buffer, const PieceCheck& go_on,
                const LineVisitor& visit) {
    if (buffer.size() < kReadPiece) buffer.resize(kReadPiece);
    std::size_t used = 0;     // bytes in the buffer, a partial line at their end
    std::size_t offset = 0;   // file offset of buffer[0]
    bool end = false;
    while (!end) {
        if (!go_on()) return;
        if (used == buffer.size()) buffer.resize(buffer.size() * 2);  // one line fills the buffer
        const std::size_t got = read_some(fd, buffer, used);
        end = got == 0;
        used += got;
        // The whole lines read so far; at the end of the file the rest is the last line.
        std::size_t whole = used;
        if (!end) {
            // Only what just came can end a line: what was kept before it is a line not yet whole.
            const void* nl = ::memrchr(buffer.data() + used - got, '\n', got);
            if (!nl) continue;
            whole = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data()) + 1;
        }
        const std::string_view piece(buffer.data(), whole);
        auto after = [&](std::size_t from, std::size_t to) {  // just past the last line feed in [from, to)
            const void* nl = to > from ? ::memrchr(piece.data() + from, '\n', to - from) : nullptr;
            return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data()) + 1 : from;
        };
        auto line_end = [&](std::size_t from) {
            const void* nl = ::memchr(piece.data() + from, '\n', piece.size() - from);
            return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data()) : piece.size();
        };
        for (std::size_t from = 0; from < piece.size();) {
            std::size_t start = from;
            std::size_t stop = 0;
            if (fragment) {
                const std::size_t at = fragment->find(piece, from);
                if (at == std::string_view::npos) break;
                start = after(from, at);
                stop = line_end(at);
            } else {
                stop = line_end(from);
            }
            if (!visit(piece.substr(start, stop - start), offset + start)) return;
            from = stop + 1;
        }
        std::memmove(buffer.data(), buffer.data() + whole, used - whole);
        used -= whole;
        offset += whole;
    }
}

}  // namespace caldrow
