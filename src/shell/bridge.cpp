#include "shell/bridge.h"

#include <cmath>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/plugin_permissions.h"
#include "shell/batch_arguments.h"
#include "shell/bridge_script.h"
#include "shell/plugins.h"
#include "shell/shell.h"

namespace caldrow {

namespace {

// The page's receiver of a batch, the batch its one argument: the source is small and the same
// every time, and the batch's text is read by JSON.parse rather than compiled as a script of its
// own (the compiler hashes every string literal of a script, and a batch is mostly long ones).
constexpr const char* kDeliver = "const I = window.__CALDROW_IPC__; if (I) I.b(m);";

struct Delivery {
    Shell* shell;
    std::uint64_t page;
    bool carries_events;
    std::size_t bytes;
};

}  // namespace

void Shell::flush_outbox() {
    if (!view) return;
    while (!out_.full()) {
        PageBatch batch = outbox.take_batch(kMaxBatchBytes, out_.hold_trickles() ? kWholeBatchBytes : 0);
        if (batch.messages.empty()) return;
        const std::size_t bytes = batch.messages.size();
        out_.sent(batch.carries_events, bytes);
        const VariantRef arguments = batch_arguments(std::move(batch.messages));
        webkit_web_view_call_async_javascript_function(
            view, kDeliver, -1, arguments.get(), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user_data) {
                std::unique_ptr<Delivery> done(static_cast<Delivery*>(user_data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                if (error) {
                    // Answers and output in it never reach the page; a replaced page's are meant to go.
                    if (done->page == done->shell->page_) {
                        std::fprintf(stderr, "caldrow: a delivery of %zu bytes to the page failed: %s\n", done->bytes,
                                     error->message);
                    }
                    g_error_free(error);
                }
                done->shell->evaluation_done(done->page, done->carries_events, done->bytes);
            },
            new Delivery{this, page_, batch.carries_events, bytes});
    }
}

void Shell::evaluation_done(std::uint64_t page, bool carried_events, std::size_t bytes) {
    if (page != page_) return;
    out_.finished(carried_events, bytes);
    flush_outbox();
}

void Shell::page_replaced() {
    if (page_ > 0) outbox.new_document();
    ++page_;
    out_.forget();
}

namespace {

std::string string_at(JSCValue* array, guint index) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    std::string out;
    if (jsc_value_is_string(item)) {
        char* text = jsc_value_to_string(item);
        out = text;
        g_free(text);
    }
    g_object_unref(item);
    return out;
}

// The main frame's origin: the page's own when it shows caldrow://localhost/….
std::string view_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::string_view(uri).starts_with("caldrow://localhost/")) return std::string(kAppOrigin);
    return uri ? uri : "";
}

// One call of a message: [id, command, arguments as JSON] or [id, command, null, bytes as Base64].
void run_call(Shell& shell, JSCValue* entry, const std::string& origin) {
    if (!jsc_value_is_array(entry)) return;
    JSCValue* id_value = jsc_value_object_get_property_at_index(entry, 0);
    const double id_number = jsc_value_is_number(id_value) ? jsc_value_to_double(id_value) : -1;
    g_object_unref(id_value);
    if (!(id_number >= 1) || id_number != std::floor(id_number)) return;
    const auto id = static_cast<std::uint64_t>(id_number);

    Responder respond = [&outbox = shell.outbox, document = shell.outbox.document(), id](Answer answer) {
        outbox.push_answer_to(document, id, answer.ok, std::move(answer.json));
    };
    if (origin != kAppOrigin) {
        respond(Answer::error("Only the application's own page may call the back end"));
        return;
    }

    const std::string command = string_at(entry, 1);
    Payload payload;
    JSCValue* bytes = jsc_value_object_get_property_at_index(entry, 3);
    // Script messages carry no ArrayBuffer here: the bridge sends bytes as Base64.
    if (jsc_value_is_string(bytes)) {
        char* text = jsc_value_to_string(bytes);
        gsize size = 0;
        guchar* data = g_base64_decode(text, &size);
        payload = Bytes(data, data + size);
        g_free(data);
        g_free(text);
    } else {
        payload = string_at(entry, 2);
    }
    g_object_unref(bytes);

    if (auto call = parse_plugin_call(command)) {
        if (auto allowed = check_plugin_call(*call, kMainWindow, origin); !allowed) {
            respond(Answer::error(allowed.error().message));
            return;
        }
        run_plugin_command(shell, *call, payload, std::move(respond));
        return;
    }
    shell.dispatcher.dispatch(Invocation{command, std::move(payload), std::move(respond)});
}

// A message is [token, calls]: the calls the page made in one turn of its loop.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data) {
    auto& shell = *static_cast<Shell*>(user_data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(message)) return;
    // Only the bridge of our own page knows this run's token.
    if (string_at(message, 0) != shell.token) return;
    JSCValue* calls = jsc_value_object_get_property_at_index(message, 1);
    if (jsc_value_is_array(calls)) {
        const std::string origin = view_origin(shell.view);
        JSCValue* length = jsc_value_object_get_property(calls, "length");
        const auto count = static_cast<guint>(jsc_value_to_int32(length));
        g_object_unref(length);
        for (guint i = 0; i < count; ++i) {
            JSCValue* call = jsc_value_object_get_property_at_index(calls, i);
            run_call(shell, call, origin);
            g_object_unref(call);
        }
    }
    g_object_unref(calls);
    // The synchronous commands have answered by now: on their way at once, in one evaluation.
    shell.flush_outbox();
}

}  // namespace

void connect_bridge(Shell& shell, WebKitUserContentManager* manager) {
    g_signal_connect(manager, "script-message-received::caldrow", G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler(manager, kBridgeChannel);
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(shell.token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace caldrow
