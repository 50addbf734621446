#pragma once
// The task that holds one stream connection open and reports what it reads as messages.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "sync_stream/messages.h"

namespace caldrow {

class HttpClient;

// Reads the event stream at `url` until it ends, fails or `cancelled` turns true. `send`
// answers false when the thread is gone.
void stream_reader_task(const std::function<bool(StreamMsg)>& send, const std::string& url, const std::string& token,
                        const HttpClient& client, std::uint64_t generation, const std::atomic<bool>& cancelled);

}  // namespace caldrow
