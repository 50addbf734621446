// Loaded by WebKit into the web process: gives the page one function, `__CALDROW_COLLECT__()`,
// that runs a full garbage collection at once and gives the memory malloc holds free back.
//
// The engine collects young objects often, old ones only as its heap grows. What a closed terminal
// leaves (its emulator, buffer, renderer and element tree) is old by then, so a day of opening and
// closing terminals left hundreds of megabytes of garbage waiting, and the page has no way of its
// own to ask for a full collection. The page decides when one is worth its pause.
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <malloc.h>

#include <cstring>

// Exported by JavaScriptCore, declared only in its private headers; the public JSGarbageCollect
// merely hints that garbage exists, and the collection it may cause comes whenever it likes.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

// The page it serves; the soak bench builds it for its floor page, a file, as well.
#ifndef CALDROW_COLLECT_ORIGIN
#define CALDROW_COLLECT_ORIGIN "caldrow://localhost/"
#endif

constexpr const char* kFunction = "__CALDROW_COLLECT__";
constexpr const char* kOrigin = CALDROW_COLLECT_ORIGIN;

void collect(gpointer page) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(WEBKIT_WEB_PAGE(page));
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(frame);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context) JSSynchronousGarbageCollectForDebugging(context);
    // What a terminal's renderer held (its software-GL context, its glyph atlas, its canvases) is
    // freed when it goes, but the C library keeps freed pages amid its heap for later: after each
    // workspace had shown once, ten terminals hidden again held 45 MB that way, for good.
    malloc_trim(0);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    // Only our own page, in its top frame: a collection is a pause no other document may cause.
    const char* uri = webkit_frame_get_uri(frame);
    if (!webkit_frame_is_main_frame(frame) || !uri || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function =
        jsc_value_new_function(js, kFunction, G_CALLBACK(collect), page, nullptr, G_TYPE_NONE, 0);
    jsc_context_set_value(js, kFunction, function);
    g_object_unref(function);
    g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
