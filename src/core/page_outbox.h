#pragma once
// What the back end sends to the page (answers and events), queued from any thread and handed
// to the main thread in batches: one delivery carries a whole burst, in the order the messages
// were queued, so events of one emitter keep their order. A batch is JSON text, an array of
// messages: an answer is [id, ok (1 or 0), value], an event ["name", payload]. Producers that can
// wait (the chats' output relays) hold off while the queue is over its byte cap.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/pace.h"

namespace caldrow {

// One delivery's worth of the queue.
struct PageBatch {
    std::string messages;  // the JSON array; empty when nothing was taken
    bool carries_events = false;  // else only answers, which the page settles at once
};

class PageOutbox {
public:
    // `wake` is called (from the queuing thread) when the queue goes from empty to non-empty
    // and no flush is pending, with the pace of what was queued; again when a message joins that
    // is more pressing than all before it, or what waits grows past kWaitMaxBytes (then with
    // Pace::now). The shell schedules a flush on the main loop: at once, or kSoonMs or kLaterMs
    // later after calling due(). Until then, takes leave what may wait where it is.
    static constexpr std::size_t kDefaultMaxQueuedBytes = 64 * 1024 * 1024;
    static constexpr int kSoonMs = 16;
    static constexpr int kLaterMs = 1000;
    // A fast program's output leaves in whole batches as it comes, seen or not.
    static constexpr std::size_t kWaitMaxBytes = 64 * 1024;

    explicit PageOutbox(std::function<void(Pace)> wake, std::size_t max_queued_bytes = kDefaultMaxQueuedBytes)
        : wake_(std::move(wake)), max_queued_bytes_(max_queued_bytes) {}

    // Queues an answer: [id, ok, value].
    void push_answer(std::uint64_t id, bool ok, std::string value_json);
    // Queues an answer to a call of `document` (as document() named it when the call came), unless
    // that document is gone: the next one would take it for the answer to its own call of that id.
    void push_answer_to(std::uint64_t document, std::uint64_t id, bool ok, std::string value_json);

    // Queues an event: ["name", payload]. The payload is kept as given, not copied: a terminal's
    // output is most of what the queue ever holds.
    void push_event(std::string_view name, std::string payload_json, Pace pace = Pace::now);
    // Queues an event whose payload is `head`, `bytes` in Base64, then `tail`. The Base64 is
    // written straight into the batch that takes it, on the taking thread, not the queuing one.
    void push_event_base64(std::string_view name, std::string head, std::string bytes, std::string_view tail,
                           Pace pace = Pace::now);

    // Takes queued messages, oldest first, until about `max_bytes` of text; empty when nothing
    // is queued. When the queue is left empty the next push wakes again.
    //
    // With `hold_for`, takes nothing unless that many bytes (a whole batch) are queued; until the
    // next take, only the push that completes a whole batch wakes. The shell asks so while earlier
    // events are still with the page: what trickles in meanwhile then reaches the page as one
    // delivery once it is free, instead of as many small ones that each cost the page a turn of
    // its loop, while a whole batch leaves at once rather than after whatever delivery happens to
    // be out (a terminal whose reader was waiting for acknowledgements would otherwise leave the
    // page idle for that long).
    PageBatch take_batch(std::size_t max_bytes, std::size_t hold_for = 0);
    // The moment what may wait was given has passed: the next take takes it.
    void due();

    bool empty() const;

    // A new document takes the page's place: everything queued was meant for the one that is gone
    // (answers to its calls, output its terminals were to show), and is dropped, as is every
    // answer to it that comes later.
    void new_document();
    // The document calls are answered to now; it starts at 0.
    std::uint64_t document() const;

    // Waits while more than the cap is queued; returns at once otherwise. Never call it on the
    // thread that takes the batches.
    void wait_for_room();
    // Threads waiting in wait_for_room.
    std::size_t waiting() const;

private:
    // A message is head + body + Base64 of bytes + tail + "]", written out only into its batch.
    struct Piece {
        std::string head;  // `[id,ok,` or `["name",`
        std::string body;  // the value or payload, or the payload's start when there are bytes
        bool event;
        std::string bytes = {};
        std::string tail = {};
        Pace pace = Pace::now;
        std::size_t size() const;
    };
    // Dropped when `document` is given and gone.
    void push(Piece piece, std::optional<std::uint64_t> document = std::nullopt);

    std::function<void(Pace)> wake_;
    const std::size_t max_queued_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t waiting_ = 0;
    std::deque<Piece> queue_;
    std::size_t queued_bytes_ = 0;
    bool woken_ = false;
    Pace flush_pace_ = Pace::now;  // how long the flush pending waits, while woken_
    std::size_t held_for_ = 0;  // the batch size a take is holding out for; 0 when none
    std::uint64_t document_ = 0;
};

// `text` as a JavaScript string literal (JSON string rules, which JavaScript shares).
std::string js_string(std::string_view text);

}  // namespace caldrow
