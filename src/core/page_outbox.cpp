/*
 * Queues answers and events from several threads and joins them into JSON arrays for the page. A
 * push wakes the deliverer only when needed: for the first piece, a sooner pace or enough bytes.
 * The deliverer calls due() once a paced wait is over, then takes batches until the queue is
 * empty. Producers can wait while too much is queued.
 */
#include "core/page_outbox.h"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/codec.h"
#include "support/json.h"

namespace caldrow {

std::string js_string(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PageOutbox::push_answer(std::uint64_t id, bool ok, std::string value_json) {
    // The head stays open until take_batch adds the bracket: id 7 with value null becomes
    // [7,1,null].
    push({fmt::format("[{},{},", id, ok ? 1 : 0), std::move(value_json), false});
}

void PageOutbox::push_answer_to(std::uint64_t document, std::uint64_t id, bool ok, std::string value_json) {
    push({fmt::format("[{},{},", id, ok ? 1 : 0), std::move(value_json), false}, document);
}

void PageOutbox::push_event(std::string_view name, std::string payload_json, Pace pace) {
    push({.head = fmt::format("[{},", js_string(name)), .body = std::move(payload_json), .event = true, .pace = pace});
}

void PageOutbox::push_event_base64(std::string_view name, std::string head, std::string bytes,
                                   std::string_view tail, Pace pace) {
    push({.head = fmt::format("[{},", js_string(name)),
          .body = std::move(head),
          .event = true,
          .bytes = std::move(bytes),
          .tail = std::string(tail),
          .pace = pace});
}

std::size_t PageOutbox::Piece::size() const {
    // Counts bytes at their Base64 length, plus one for the closing bracket. Push and take must
    // agree on this, or `queued_bytes_` would drift.
    return head.size() + body.size() + base64_size(bytes.size()) + tail.size() + 1;
}

void PageOutbox::push(Piece piece, std::optional<std::uint64_t> document) {
    std::optional<Pace> wake;
    {
        std::lock_guard lock(mutex_);
        // Compared under the lock, so an answer for a replaced document can't slip in behind
        // new_document.
        if (document && *document != document_) return;
        const Pace pace = piece.pace;
        queued_bytes_ += piece.size();
        queue_.push_back(std::move(piece));
        // While a wake is outstanding, more pieces ask for another only if the delivery has to
        // come sooner.
        if (!woken_) {
            woken_ = true;
            flush_pace_ = pace;
            wake = pace;
        } else if (flush_pace_ != Pace::now && queued_bytes_ >= kWaitMaxBytes) {
            flush_pace_ = Pace::now;
            wake = Pace::now;
        } else if (pace < flush_pace_) {
            flush_pace_ = pace;
            wake = pace;
        } else if (held_for_ > 0 && queued_bytes_ >= held_for_) {
            held_for_ = 0;
            wake = Pace::now;
        }
    }
    // Called without the lock, so the callback may use the outbox itself.
    if (wake && wake_) wake_(*wake);
}

PageBatch PageOutbox::take_batch(std::size_t max_bytes, std::size_t hold_for) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        woken_ = false;
        return {};
    }
    if (flush_pace_ != Pace::now) return {};
    if (queued_bytes_ < hold_for) {
        // Remembered so that the push which reaches this size wakes the deliverer again.
        held_for_ = hold_for;
        return {};
    }
    held_for_ = 0;
    PageBatch batch;
    std::string& text = batch.messages;
    text.reserve(std::min(max_bytes, queued_bytes_ + queue_.size()) + 2);
    text += '[';
    // The first piece goes whatever its size, as one larger than `max_bytes` would otherwise block
    // the queue for good.
    while (!queue_.empty() && (text.size() == 1 || text.size() + 1 + queue_.front().size() <= max_bytes)) {
        Piece& piece = queue_.front();
        queued_bytes_ -= piece.size();
        if (text.size() > 1) text += ',';
        text += piece.head;
        text += piece.body;
        base64_append(text, piece.bytes);
        text += piece.tail;
        text += ']';
        batch.carries_events = batch.carries_events || piece.event;
        queue_.pop_front();
    }
    text += ']';
    // With pieces left over, `woken_` stays set and no new wake comes, so the caller has to take
    // again.
    if (queue_.empty()) woken_ = false;
    if (queued_bytes_ <= max_queued_bytes_) room_.notify_all();
    return batch;
}

void PageOutbox::due() {
    std::lock_guard lock(mutex_);
    flush_pace_ = Pace::now;
}

bool PageOutbox::empty() const {
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

void PageOutbox::new_document() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        queued_bytes_ = 0;
        held_for_ = 0;
        flush_pace_ = Pace::now;
        // Answers pushed with the old number are dropped from here on.
        ++document_;
    }
    room_.notify_all();
}

std::uint64_t PageOutbox::document() const {
    std::lock_guard lock(mutex_);
    return document_;
}

void PageOutbox::wait_for_room() {
    std::unique_lock lock(mutex_);
    if (queued_bytes_ <= max_queued_bytes_) return;
    ++waiting_;
    // Released when a batch brings the queue down to the limit or a new document empties it.
    room_.wait(lock, [&] { return queued_bytes_ <= max_queued_bytes_; });
    --waiting_;
}

std::size_t PageOutbox::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace caldrow
