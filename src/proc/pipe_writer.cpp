/*
 * Hands byte buffers from senders to one detached thread that writes them to a pipe, so a slow
 * reader holds up that thread and not the senders. One mutex guards the queue and both flags, and
 * the thread shares ownership of the channel, so it may outlast the sender's hold on it.
 */
#include "proc/pipe_writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace caldrow {

bool ByteChannel::send(std::string bytes) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(bytes));
    ready_.notify_one();
    return true;
}

void ByteChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

std::optional<std::string> ByteChannel::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    // The queue is tested rather than closed_, so buffers sent before close() are still handed
    // out.
    if (queue_.empty()) return std::nullopt;
    std::string front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

void ByteChannel::drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
}

namespace {

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take part of a buffer: if 4 of 10 bytes go in, the next write starts at
        // offset 4 with 6 left.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void pipe_writer_thread(std::shared_ptr<ByteChannel> channel, UniqueFd pipe) {
    std::thread([channel = std::move(channel), pipe = std::move(pipe)]() mutable {
        // A reader that went away must fail the write (EPIPE), not end the program; the signal
        // stays pending on this thread and goes with it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        while (auto bytes = channel->receive()) {
            if (!write_all(pipe.get(), *bytes)) break;
        }
        // Reached after a normal drain as well as a failed write, so either way later sends answer
        // false.
        channel->drop_receiver();
        pipe.reset();
    }).detach();
}

}  // namespace caldrow
