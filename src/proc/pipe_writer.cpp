#include "proc/pipe_writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace caldrow {

bool InputQueue::push(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) return false;
        buffers_.push_back(std::move(bytes));
    }
    ready_.notify_one();
    return true;
}

std::optional<std::string> InputQueue::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !buffers_.empty() || sender_closed_; });
    if (buffers_.empty()) return std::nullopt;
    std::string out = std::move(buffers_.front());
    buffers_.pop_front();
    return out;
}

void InputQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    ready_.notify_all();
}

void InputQueue::drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    buffers_.clear();
}

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void pipe_writer_thread(std::shared_ptr<InputQueue> queue, UniqueFd pipe) {
    std::thread([queue = std::move(queue), pipe = std::move(pipe)]() mutable {
        // A reader that went away must fail the write (EPIPE), not end the program; the signal
        // stays pending on this thread and goes with it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        while (auto bytes = queue->pop()) {
            if (!write_all(pipe.get(), *bytes)) break;
        }
        queue->drop_receiver();
        pipe.reset();
    }).detach();
}

}  // namespace caldrow
