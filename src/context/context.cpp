/*
 * Assembles the application context from compile-time values and looks up windows in it.
 * build_context fills a fresh GeneratedContext and fails if the embedded page lacks its index;
 * build_context_on_big_stack runs the same routine on a thread with an 8 MiB stack and blocks
 * until it has the result.
 */
#include "context/context.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>

#include "core/csp.h"
#include "core/plugin_permissions.h"
#include "support/ascii_case.h"

#ifndef CALDROW_UPDATER_ENDPOINT
#define CALDROW_UPDATER_ENDPOINT ""
#endif
#ifndef CALDROW_UPDATER_PUBKEY
#define CALDROW_UPDATER_PUBKEY ""
#endif

namespace caldrow {

TitleBarStyle title_bar_style_from(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "transparent") return TitleBarStyle::transparent;
    if (lower == "overlay") return TitleBarStyle::overlay;
    return TitleBarStyle::visible;
}

Result<std::unique_ptr<GeneratedContext>> build_context() {
    auto context = std::make_unique<GeneratedContext>();
    context->version = CALDROW_VERSION;
    context->description =
        "Desktop terminal multiplexer for running coding agents in isolated per-workspace environments";
    // One window with the defaults of WindowConfig, so its label is main.
    context->windows.push_back(WindowConfig{});
    context->csp = std::string(kContentSecurityPolicy);
    context->icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    // A build without a release feed has no endpoint at all.
    if (std::string_view(CALDROW_UPDATER_ENDPOINT).empty()) context->updater.endpoints = {};
    else context->updater.endpoints = {CALDROW_UPDATER_ENDPOINT};
    context->updater.pubkey = CALDROW_UPDATER_PUBKEY;
    context->granted_plugin_commands = granted_plugin_commands();
    // contains only looks the key up and decompresses nothing, so this proves presence, not that
    // get succeeds.
    if (!context->assets.contains("/index.html")) return fail("the embedded page has no /index.html");
    return context;
}

Result<std::unique_ptr<GeneratedContext>> build_context_on_big_stack() {
    struct Job {
        // Holds a placeholder failure, which the thread overwrites before the join returns.
        Result<std::unique_ptr<GeneratedContext>> result = fail("not built");
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result = build_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("unable to create thread with 8MiB stack");
    // The thread writes to job in this stack frame, so the function must not return before the
    // join.
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

const WindowConfig* find_window(const GeneratedContext& context, std::string_view label) {
    for (const auto& window : context.windows) {
        // The pointer refers into context.windows and holds only while that vector is not changed.
        if (window.label == label) return &window;
    }
    return nullptr;
}

}  // namespace caldrow
