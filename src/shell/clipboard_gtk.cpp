/*
 * Gives worker threads access to the desktop clipboard through GTK, which must be used from the
 * main thread. Each operation is wrapped in a closure and handed to the main loop by
 * on_main_thread, and its Result travels back through a promise while the worker blocks.
 */
#include "shell/clipboard_gtk.h"

#include <gtk/gtk.h>

#include <functional>
#include <future>

namespace caldrow {
namespace {

// Runs `work` on the main loop and waits for it. Never called from the main thread: the
// clipboard commands run on workers.
template <class R>
R on_main_thread(std::function<R()> work) {
    struct Call {
        std::function<R()> work;
        std::promise<R> answer;
    };
    auto* call = new Call{std::move(work), {}};
    // Taken before the hand-over: the main loop may run the callback and delete the call before
    // g_main_context_invoke returns here.
    auto future = call->answer.get_future();
    g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        call->answer.set_value(call->work());
        delete call;
        return G_SOURCE_REMOVE;
    }, call);
    return future.get();
}

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

class GtkClipboardAccess final : public Clipboard {
public:
    Result<std::string> read_text() override {
        return on_main_thread<Result<std::string>>([]() -> Result<std::string> {
            gchar* text = gtk_clipboard_wait_for_text(system_clipboard());
            // A null text, when the clipboard holds none, becomes an empty string and not an
            // error.
            std::string out = text ? text : "";
            g_free(text);
            return out;
        });
    }

    Result<void> write_text(const std::string& text) override {
        return on_main_thread<Result<void>>([text]() -> Result<void> {
            GtkClipboard* clipboard = system_clipboard();
            gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
            // Asks for the text to be kept after the program exits, when a clipboard manager is
            // there to take it.
            gtk_clipboard_store(clipboard);
            return {};
        });
    }

    Result<std::optional<std::string>> read_png() override {
        return on_main_thread<Result<std::optional<std::string>>>([]() -> Result<std::optional<std::string>> {
            GdkPixbuf* image = gtk_clipboard_wait_for_image(system_clipboard());
            // No image is a success with an empty optional; only a failed PNG encoding is an
            // error.
            if (!image) return std::optional<std::string>{};
            gchar* buffer = nullptr;
            gsize size = 0;
            GError* error = nullptr;
            const gboolean saved = gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr);
            // Released before the check, so both outcomes free it.
            g_object_unref(image);
            if (!saved) {
                std::string message = std::string("clipboard image read failed: ") + (error ? error->message : "");
                if (error) g_error_free(error);
                return fail(message);
            }
            std::string png(buffer, size);
            g_free(buffer);
            return std::optional<std::string>(std::move(png));
        });
    }
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() { return std::make_unique<GtkClipboardAccess>(); }

}  // namespace caldrow
