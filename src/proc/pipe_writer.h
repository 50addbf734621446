#pragma once
// An unbounded first-in-first-out queue of byte buffers between the commands and a writer thread
// (a terminal's keystrokes, an agent's standard input), and the thread that writes them, in
// order, to a pipe. Closing the sending side lets the writer finish what is queued, close the
// pipe and end; a failed write ends the writer early and makes later pushes fail.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "proc/unique_fd.h"

namespace caldrow {

class InputQueue {
public:
    // False when the writer has ended.
    bool push(std::string bytes);
    // The next buffer, waiting for one; nothing once the sending side is closed and the queue empty.
    std::optional<std::string> pop();
    void close_sender();
    // The writer gives up: later pushes fail.
    void drop_receiver();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> buffers_;
    bool sender_closed_ = false;
    bool receiver_gone_ = false;
};

// Writes every byte, retrying interrupted and short writes; false on a failed write.
bool write_all(int fd, std::string_view bytes);

// Starts the detached writer thread over `pipe`.
void pipe_writer_thread(std::shared_ptr<InputQueue> queue, UniqueFd pipe);

}  // namespace caldrow
