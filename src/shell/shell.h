#pragma once
// The running desktop shell: one GTK application with the window "main", whose WebKit view
// shows the embedded page. Everything here lives until the process ends and is touched only on
// the main thread, except the emitter and the outbox, which any thread may use.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "context/context.h"
#include "core/backpressure.h"
#include "core/dispatcher.h"
#include "core/evaluations_out.h"
#include "core/events.h"
#include "core/page_outbox.h"
#include "core/state.h"
#include "shell/keys_ahead.h"
#include "shell/start_keys.h"

namespace caldrow {

class Shell;

// Events to the page through the outbox; callable from any thread.
class ShellEmitter final : public Emitter, public Backpressure {
public:
    explicit ShellEmitter(PageOutbox& outbox) : outbox_(outbox) {}
    void emit_json(std::string_view event, std::string payload_json) override {
        outbox_.push_event(event, std::move(payload_json));
    }
    void emit_json_paced(std::string_view event, std::string payload_json, Pace pace) override {
        outbox_.push_event(event, std::move(payload_json), pace);
    }
    void emit_json_base64(std::string_view event, std::string head, std::string bytes, std::string_view tail,
                          Pace pace) override {
        outbox_.push_event_base64(event, std::move(head), std::move(bytes), tail, pace);
    }
    void wait_for_room() override { outbox_.wait_for_room(); }

private:
    PageOutbox& outbox_;
};

class Shell {
public:
    explicit Shell(bool automation);

    bool automation = false;
    std::unique_ptr<GeneratedContext> context;  // set once built, before the application
    StateRegistry state;
    PageOutbox outbox;
    ShellEmitter emitter;
    Dispatcher dispatcher;
    std::string token;  // the bridge's per-run secret

    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    int exit_code = 0;
    bool restart = false;
    KeysAhead keys_ahead;  // keys typed while the view has no page to hear them
    StartKeys start_keys;  // keys typed before the page shows the terminal it opens on

    // Hands queued answers and events to the page: all at once unless events are still with the
    // page, else only whole batches, a bounded number of evaluations at a time.
    void flush_outbox();
    // A new document took the view's place: evaluations still out were meant for the old one,
    // and some never come back, so they no longer hold up what is queued; what was queued for the
    // old one is dropped, and so are answers to its calls that come later (they would settle the
    // new one's calls of the same number). The first document gets what was queued before it.
    void page_replaced();

private:
    void evaluation_done(std::uint64_t page, bool carried_events, std::size_t bytes);

    // Each delivery costs the page a fixed share besides its bytes, so a deep queue leaves in
    // large batches; while output is out, a quarter of that is already worth a delivery of its own
    // (a terminal's reader pauses at 1 MiB not yet acknowledged, and would wait for a whole large one).
    static constexpr std::size_t kMaxBatchBytes = 1 << 20;
    static constexpr std::size_t kWholeBatchBytes = 1 << 18;
    EvaluationsOut out_;
    std::uint64_t page_ = 0;  // counts the documents the view has shown
};

}  // namespace caldrow
