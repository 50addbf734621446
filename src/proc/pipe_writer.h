#pragma once
// An unbounded first-in-first-out channel of byte buffers and the thread that writes them, in
// order, to a pipe. Dropping the channel (close) lets the writer finish what is queued, close the
// pipe and end; a failed write ends the writer early and closes the channel for senders.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proc/unique_fd.h"

namespace caldrow {

class ByteChannel {
public:
    // False when the receiving end is gone (its writer ended on a failed write).
    bool send(std::string bytes);
    // No more buffers will come; the receiver ends after the queued ones.
    void close();
    // The next buffer, waiting for one; nothing once the channel is closed and drained.
    std::optional<std::string> receive();
    // The receiver gives up: later sends fail.
    void drop_receiver();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

// Starts the detached writer thread over `pipe`.
void pipe_writer_thread(std::shared_ptr<ByteChannel> channel, UniqueFd pipe);

}  // namespace caldrow
