#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc/unique_fd.h"
#include "pty/reader.h"
#include "pty_fixture.h"

namespace caldrow::testing {
namespace {

// A non-blocking source that hands out exactly one written piece per read, as a terminal hands
// out what its line discipline holds at that moment, so a chunk made of several reads shows.
struct PieceSource {
    UniqueFd output;
    UniqueFd input;
    UniqueFd closed{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    PieceSource() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0) {
            output = UniqueFd(ends[0]);
            input = UniqueFd(ends[1]);
        }
    }
    void put(const std::string& piece) const {
        ASSERT_EQ(::write(input.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    std::string chunk(std::size_t room) const {
        std::vector<char> buffer(room);
        return std::string(buffer.data(), read_output_chunk(output.get(), closed.get(), buffer));
    }
};

TEST(ReadOutputChunk, TakesWhatIsThereInOrderUpToTheBuffer) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::size_t room;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"one piece goes out at once", {"ab"}, 8192, {"ab"}},
        {"pieces waiting together make one chunk", {"ab", "cd", "ef"}, 8192, {"abcdef"}},
        {"a full buffer ends the chunk", {"abcd", "efgh", "ij"}, 8, {"abcdefgh", "ij"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PieceSource source;
        ASSERT_TRUE(source.output && source.closed);
        for (const auto& piece : c.pieces) source.put(piece);
        for (const auto& expected : c.chunks) EXPECT_EQ(source.chunk(c.room), expected);
    }
}

TEST(ReadOutputChunk, AReaderChunkTakesManyTerminalReadsOfFastOutput) {
    // A terminal hands out at most 4 KiB per read; what waited meanwhile goes out together, up to
    // the reader's chunk.
    PieceSource source;
    ASSERT_TRUE(source.output && source.closed);
    const std::string piece(4096, 'x');
    const std::size_t pieces = kPtyChunkSize / piece.size() + 2;
    for (std::size_t i = 0; i < pieces; ++i) source.put(piece);
    EXPECT_EQ(source.chunk(kPtyChunkSize).size(), kPtyChunkSize);
    EXPECT_EQ(source.chunk(kPtyChunkSize).size(), 2 * piece.size());
}

// Whether the thread is blocked in poll (the number is the first field of its syscall file).
bool waits_in_poll(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

TEST(ReadOutputChunk, OutputThatWasWaitedForGoesOutAsTheFirstReadTakesIt) {
    PieceSource source;
    std::atomic<pid_t> reader{0};
    std::string chunk;
    std::thread reading([&] {
        reader = static_cast<pid_t>(::syscall(SYS_gettid));
        chunk = source.chunk(8192);
    });
    ASSERT_TRUE(poll_until([&] { return reader != 0 && waits_in_poll(reader); }, std::chrono::seconds(30)));
    source.put("ab");
    source.put("cd");
    reading.join();
    EXPECT_EQ(chunk, "ab");
    EXPECT_EQ(source.chunk(8192), "cd");
}

TEST(ReadOutputChunk, EndsAtTheEndOfOutputAndWhenClosed) {
    {
        PieceSource source;
        source.put("last");
        source.input.reset();
        EXPECT_EQ(source.chunk(8192), "last");
        EXPECT_EQ(source.chunk(8192), "");
    }
    {
        // Nothing to read and the writing side still open: only the closed signal ends the wait.
        PieceSource source;
        ASSERT_EQ(::eventfd_write(source.closed.get(), 1), 0);
        EXPECT_EQ(source.chunk(8192), "");
    }
}

}  // namespace
}  // namespace caldrow::testing
