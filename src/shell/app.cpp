#include "shell/app.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "auth/api_base.h"
#include "crash_reports/client.h"
#ifdef CALDROW_TEST_COMMANDS
#include "app/automation_commands.h"
#endif
#include "core/command.h"
#include "core/csp.h"
#include "core/data_dir.h"
#include "app/shutdown.h"
#include "app/startup.h"
#include "offload/pool.h"
#include "platform/clipboard.h"
#include "platform/web_tuning.h"
#include "pty/pty_state.h"
#include "pty/start_terminal.h"
#include "support/exec_strings.h"
#include "support/inherited_env.h"
#include "support/json.h"
#include "support/text.h"
#include "support/watchdog.h"
#include "shell/clipboard_gtk.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"
#include "shell/shell.h"
#include "updates/feed.h"
#include "updates/pending_update.h"

#ifndef CALDROW_CRASH_REPORT_DSN
#define CALDROW_CRASH_REPORT_DSN ""
#endif

namespace caldrow {

namespace {

// The window's word on a move of the data folder: what happened and what happens next.
Json data_folder_event(const DataFolderChange& change) {
    const std::filesystem::path data_dir = app_data_dir();
    const DataFolderNotice notice = data_folder_notice(change.state, data_dir, change.now_at);
    Json paths = Json::array({path_text(data_dir)});
    if (change.now_at) paths.push_back(path_text(*change.now_at));
    return Json{{"held", change.state == DataFolderState::held},
                {"title", notice.title},
                {"body", notice.body},
                {"paths", std::move(paths)}};
}

// For a page that starts while the folder is away: the event it missed, or null.
Result<Json> data_folder_away() {
    const auto away = data_folder_away_now();
    return away ? data_folder_event(*away) : Json(nullptr);
}

gboolean flush_now(gpointer shell) {
    static_cast<Shell*>(shell)->flush_outbox();
    return G_SOURCE_REMOVE;
}

// What waited for its moment goes with the flush that moment brings.
gboolean flush_due(gpointer shell) {
    static_cast<Shell*>(shell)->outbox.due();
    return flush_now(shell);
}

}  // namespace

Shell::Shell(bool automation_mode)
    : automation(automation_mode),
      outbox([this](Pace pace) {
          // Any thread: hop to the main loop, where the page is reached.
          if (pace == Pace::now) {
              g_idle_add_full(G_PRIORITY_DEFAULT, flush_now, this, nullptr);
              return;
          }
          const int wait_ms = pace == Pace::soon ? PageOutbox::kSoonMs : PageOutbox::kLaterMs;
          g_timeout_add_full(G_PRIORITY_DEFAULT, wait_ms, flush_due, this, nullptr);
      }),
      emitter(outbox),
      dispatcher(AppContext{state, emitter, TaskPool::shared()}),
      token(make_nonce()) {}

namespace {

[[noreturn]] void stop_start_up(const std::string& message) {
    std::fprintf(stderr, "caldrow: %s\n", message.c_str());
    std::exit(1);
}

#ifdef CALDROW_TEST_COMMANDS
// Test builds under automation say where the main loop stood when it stalls for over a second: a
// window that stops answering in an end-to-end run is otherwise hard to read. The frames of the
// program itself show as offsets, for addr2line. The loop beats each time it turns (a source that
// only ever prepares), rather than from a timer that would wake it four times a second.
void watch_main_loop() {
    auto* dog = new Watchdog(
        std::chrono::seconds(1),
        [](std::chrono::milliseconds stalled, const std::string& stack) {
            std::string frames = stack.empty() ? "(no stack)" : stack;
            if (frames.ends_with('\n')) frames.pop_back();
            std::replace(frames.begin(), frames.end(), '\n', '|');
            std::fprintf(stderr, "caldrow: watchdog: the main loop has not turned for %lld ms; it stands in %s\n",
                         static_cast<long long>(stalled.count()), frames.c_str());
        },
        [] { g_main_context_wakeup(nullptr); });
    struct BeatSource {
        GSource source;
        Watchdog* dog;
    };
    static GSourceFuncs beat_funcs = {
        .prepare = +[](GSource* source, gint* timeout) -> gboolean {
            reinterpret_cast<BeatSource*>(source)->dog->beat();
            *timeout = -1;
            return FALSE;
        },
        .check = +[](GSource*) -> gboolean { return FALSE; },
        .dispatch = +[](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
        .finalize = nullptr,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
    GSource* source = g_source_new(&beat_funcs, sizeof(BeatSource));
    reinterpret_cast<BeatSource*>(source)->dog = dog;
    g_source_set_name(source, "main loop watchdog beat");
    g_source_attach(source, nullptr);
    g_source_unref(source);
    dog->beat();
    dog->start();
}
#endif

}  // namespace

int run(int argc, char** argv) {
    if (said_data_folder_taken_over(argc, argv)) return 1;
    // First: it sets the environment the web view's processes inherit, before any thread runs.
    tune_web_view();
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }
    // End-to-end runs point the account client at a loopback fake; nothing else may move it.
    constexpr std::string_view kAccountService = "--account-service=";
    for (int i = 1; automation && i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(kAccountService)) set_automation_api_base(std::string(arg.substr(kAccountService.size())));
    }

    // 1-2. The crash-report client, with its address only when the marker existed at launch.
    start_crash_report_client(crash_report_marker_present(app_data_dir()), CALDROW_CRASH_REPORT_DSN);

    // One process owns the data folder, from before the first store loads until it ends.
    own_data_folder(automation);

    // Read now: once an update replaced the program, /proc/self/exe names the old, deleted file,
    // and a restart must start the new one.
    std::error_code exe_error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", exe_error);

    // 3-6. The shell (its plugins are a fixed table), the managed state objects in order (loading
    // the stores) and the command handler.
    auto* shell = new Shell(automation);  // lives until the process ends
    // The data folder moved away or back: the window says so, and what happens next.
    on_data_folder_changes([shell](const DataFolderChange& change) { shell->emitter.emit("data-folder", data_folder_event(change)); });
    manage_states(shell->state);
    shell->state.get<ClipboardAccess>().install(make_gtk_clipboard());
    register_commands(shell->dispatcher);
    sync_command(shell->dispatcher, "data_folder_away", {}, data_folder_away);
    // Before GTK and the web view start: the shell is ready by the time the window appears.
    if (auto terminal = open_start_terminal(shell->state, shell->emitter)) {
        auto& ptys = shell->state.get<PtyState>();
        shell->start_keys.open([&ptys, id = terminal->id](std::string text) { return type_ahead_into(ptys, id, std::move(text)); });
        // A window of another size fits another grid: the keys then wait for the view's.
        if (terminal->view) {
            shell->start_keys.await_view(terminal->view->width, terminal->view->height,
                                         [&ptys, id = terminal->id] { show_start_grid(ptys, id); });
        }
    }
#ifdef CALDROW_TEST_COMMANDS
    if (automation) register_automation_commands(shell->dispatcher);
#endif

    // 7. The generated context, on a thread with a large stack.
    auto context = build_context_on_big_stack();
    if (!context) {
        std::fprintf(stderr, "caldrow: the generated context failed during creation\n");
        stop_start_up(context.error().message);
    }
    shell->context = std::move(*context);
    auto& updater = shell->state.get<PendingUpdate>().settings;
    updater.feed_base = shell->context->updater.endpoints.empty()
                            ? std::string()
                            : feed_base_from_setting(shell->context->updater.endpoints.front());
    updater.public_key = shell->context->updater.pubkey;
    updater.current_version = shell->context->version;
    updater.install_path = program;

    // 8. The application. Under automation several instances may run side by side.
    g_set_prgname(shell->context->package_name.c_str());
    g_set_application_name(shell->context->product_name.c_str());
    shell->app = gtk_application_new(shell->context->identifier.c_str(),
                                     automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(shell->app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                         auto& shell = *static_cast<Shell*>(data);
                         if (shell.window) {
                             gtk_window_present(shell.window);
                             return;
                         }
                         create_main_window(shell);
                         setup(shell);
                     }),
                     shell);

    // A termination signal ends the program the way Quit does, through the exit shutdown.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
            g_application_quit(G_APPLICATION(static_cast<Shell*>(data)->app));
            return G_SOURCE_CONTINUE;
        }, shell);
    }

#ifdef CALDROW_TEST_COMMANDS
    if (automation) watch_main_loop();
#endif

    // 9. The event loop. Our own options are not GTK's: hand it the program name only.
    char* loop_argv[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(shell->app), 1, loop_argv);

    // The exit event: shut down, then close the crash-report client.
    shutdown_sessions(shell->state);
    close_crash_report_client();
    if (shell->restart) {
        std::vector<char*> args(argv, argv + argc);
        args.push_back(nullptr);
        // The new instance chooses its web view's tuning afresh, as for a first start.
        const std::vector<std::string> environment = inherited_environment_entries();
        const std::vector<char*> envp = exec_strings(environment);
        execve(program.empty() ? "/proc/self/exe" : program.c_str(), args.data(), envp.data());
        std::fprintf(stderr, "caldrow: restart: %s\n", std::strerror(errno));
    }
    std::fflush(nullptr);
    // Detached threads (terminal readers, a late shutdown) end with the process.
    std::_Exit(status != 0 ? status : shell->exit_code);
}

}  // namespace caldrow
