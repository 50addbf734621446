/*
 * Holds one HTTP request open and turns its outcome into messages: on_head accepts or refuses the
 * response, on_body feeds the SseReader and passes on what it completes. At most one closing
 * message is sent, by on_head for a refusal or after the transfer for a failure or an end. A
 * cancelled reader leaves without one.
 */
#include "sync_stream/reader.h"

#include <fmt/core.h>

#include "auth/api_error.h"
#include "support/http.h"
#include "sync_stream/sse.h"

namespace caldrow {
namespace {

// A prefix match, so "text/event-stream; charset=utf-8" passes; control characters other than tab
// and bytes beyond ASCII refuse the type.
bool usable_content_type(const std::string& type) {
    for (unsigned char c : type) {
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    }
    return type.starts_with("text/event-stream");
}

}  // namespace

void stream_reader_task(const std::function<bool(StreamMsg)>& send, const std::string& url, const std::string& token,
                        const HttpClient& client, std::uint64_t generation, const std::atomic<bool>& cancelled) {
    using K = StreamMsg::Kind;
    HttpRequest request;
    request.url = url;
    request.headers = {{"authorization", "Bearer " + token}, {"accept", "text/event-stream"}, {"cache-control", "no-cache"}};

    SseReader reader(generation);
    bool headed = false;
    bool ended_here = false;  // the reader ended the transfer itself (refused, or the thread is gone)
    StreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        headed = true;
        // Set before the checks so that both refusals leave it true; only an accepted head clears
        // it.
        ended_here = true;
        if (head.status == 401) {
            send(StreamMsg::of(K::Unauthorized, generation));
            return false;
        }
        if (head.status < 200 || head.status > 299 || !usable_content_type(head.content_type)) {
            send(StreamMsg::of(K::ConnectFailed, generation, fmt::format("HTTP {}", head.status)));
            return false;
        }
        ended_here = false;
        return true;
    };
    handlers.on_body = [&](std::string_view chunk) {
        for (auto& msg : reader.feed(chunk)) {
            if (!send(std::move(msg))) {
                ended_here = true;
                return false;
            }
        }
        return true;
    };
    handlers.cancelled = [&] { return cancelled.load(); };

    auto status = client.stream(request, handlers);
    if (cancelled.load() || ended_here) return;
    if (!status) {
        const std::string text = describe_request_error(status.error()).text();
        // A failure after the head is StreamFailed, for which the machine may restart its
        // back-off; before it, ConnectFailed, which doesn't.
        send(StreamMsg::of(headed ? K::StreamFailed : K::ConnectFailed, generation, text));
        return;
    }
    send(StreamMsg::of(K::StreamFailed, generation, "closed"));
}

}  // namespace caldrow
