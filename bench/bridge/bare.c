// The engine's own floor for back end → page events: a bare WebKitGTK window receiving the chunks
// the program's bridge sends (the same payloads, batches of the same size, the same number of
// deliveries out at once), by one of two engine calls, and a listener that decodes each chunk.
//     bare <call|script> <chunks> <chunk bytes> <batch bytes> <deliveries out>
// "call" hands each batch as an argument of a function whose source never changes; "script"
// evaluates each batch as a script of its own. Prints the MB/s of decoded chunks.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><title>bare</title><script>"
    "let bytes = 0;"
    "const listener = (p) => { bytes += atob(p.data).length; };"
    "window.deliver = (text) => { for (const m of JSON.parse(text)) listener(m[1]); };"
    "window.e = (name, p) => listener(p);"
    "window.decoded = () => bytes;"
    "</script>";
static const char* kBody = "window.deliver(m);";

typedef struct {
    WebKitWebView* view;
    gboolean by_script;
    int chunks, size, next, out, max_out, done;
    size_t batch_bytes;
    char* data;  // the chunk's Base64
    gint64 start;
    double seconds;
} Run;

static void send_more(Run* run);
static void report(GObject* source, GAsyncResult* result, gpointer user_data);

static void finished(GObject* source, GAsyncResult* result, gpointer user_data) {
    Run* run = user_data;
    GError* error = NULL;
    JSCValue* value = run->by_script
                          ? webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)
                          : webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
        fprintf(stderr, "bare: %s\n", error->message);
        exit(1);
    }
    g_object_unref(value);
    --run->out;
    if (run->next < run->chunks) {
        send_more(run);
        return;
    }
    if (run->out > 0 || run->done) return;
    run->done = 1;
    run->seconds = (double)(g_get_monotonic_time() - run->start) / 1e6;
    webkit_web_view_evaluate_javascript(run->view, "decoded()", -1, NULL, NULL, NULL, report, run);
}

// The page's own count of decoded bytes, so that a delivery that lost chunks can't pass as fast.
static void report(GObject* source, GAsyncResult* result, gpointer user_data) {
    Run* run = user_data;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, NULL);
    const double bytes = value ? jsc_value_to_double(value) : 0;
    if (value) g_object_unref(value);
    if (bytes != (double)run->chunks * run->size) {
        fprintf(stderr, "bare: the page decoded %.0f bytes of %d chunks\n", bytes, run->chunks);
        exit(1);
    }
    printf("%.1f\n", bytes / 1e6 / run->seconds);
    fflush(stdout);
    gtk_main_quit();
}

// One batch: as JSON text for the call, or as one script of calls.
static GString* batch(Run* run) {
    GString* text = g_string_new(run->by_script ? "" : "[");
    while (run->next < run->chunks && (text->len < 2 || text->len + strlen(run->data) + 40 <= run->batch_bytes)) {
        if (run->by_script) {
            g_string_append_printf(text, "e(\"bench-data\",{\"id\":\"automation\",\"seq\":%d,\"data\":\"%s\"});", run->next,
                                   run->data);
        } else {
            g_string_append_printf(text, "%s[\"bench-data\",{\"id\":\"automation\",\"seq\":%d,\"data\":\"%s\"}]",
                                   text->len > 1 ? "," : "", run->next, run->data);
        }
        ++run->next;
    }
    if (!run->by_script) g_string_append_c(text, ']');
    return text;
}

static void send_more(Run* run) {
    while (run->out < run->max_out && run->next < run->chunks) {
        GString* text = batch(run);
        ++run->out;
        if (run->by_script) {
            webkit_web_view_evaluate_javascript(run->view, text->str, (gssize)text->len, NULL, NULL, NULL, finished, run);
        } else {
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(text->str));
            webkit_web_view_call_async_javascript_function(run->view, kBody, -1, g_variant_builder_end(&args), NULL, NULL,
                                                           NULL, finished, run);
        }
        g_string_free(text, TRUE);
    }
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
    (void)view;
    Run* run = user_data;
    if (event != WEBKIT_LOAD_FINISHED || run->start) return;
    run->start = g_get_monotonic_time();
    send_more(run);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 6) {
        fprintf(stderr, "usage: bare <call|script> <chunks> <chunk bytes> <batch bytes> <deliveries out>\n");
        return 2;
    }
    Run run = {0};
    run.by_script = strcmp(argv[1], "script") == 0;
    run.chunks = atoi(argv[2]);
    const int size = run.size = atoi(argv[3]);
    run.batch_bytes = (size_t)atol(argv[4]);
    run.max_out = atoi(argv[5]);
    guchar* raw = g_malloc(size);
    for (int i = 0; i < size; ++i) raw[i] = (guchar)(i * 31 + 7);
    run.data = g_base64_encode(raw, size);
    g_free(raw);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    run.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
    g_signal_connect(run.view, "load-changed", G_CALLBACK(load_changed), &run);
    webkit_web_view_load_html(run.view, kPage, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
