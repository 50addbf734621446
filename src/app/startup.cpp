/*
 * Fills the two tables that the rest of the program works from: the state registry, where objects
 * are later found by their type, and the dispatcher, which each module adds its commands to. The
 * stores are read from their files while they are being registered, so they are ready for use once
 * manage_states returns. The one link made between state objects here is the updater's question
 * about account roles, which is answered from the sign-in state.
 */
#include "app/startup.h"

#include "auth/auth_state.h"
#include "auth/commands.h"
#include "auth/session.h"
#include "boards/commands.h"
#include "chat_search/commands.h"
#include "claude_accounts/commands.h"
#include "claude_chat/chat_state.h"
#include "claude_chat/commands.h"
#include "claude_shared/saved_accounts.h"
#include "claude_status/auth_cache.h"
#include "claude_status/commands.h"
#include "core/data_dir.h"
#include "core/dispatcher.h"
#include "core/state.h"
#include "crash_reports/client.h"
#include "creds/passwords.h"
#include "feedback/commands.h"
#include "forward/commands.h"
#include "forward/forward_state.h"
#include "git/commands.h"
#include "host_sync/commands.h"
#include "hosts/commands.h"
#include "hosts/store.h"
#include "ntfy/publish.h"
#include "page_storage/page_storage.h"
#include "platform/clipboard.h"
#include "pty/commands.h"
#include "pty/pty_state.h"
#include "pty/scrollback_store.h"
#include "pty/start_terminal.h"
#include "session_worktrees/registry.h"
#include "snippets/commands.h"
#include "snippets/store.h"
#include "ssh/commands.h"
#include "sync/run.h"
#include "sync_stream/notify.h"
#include "sync_stream/sync_stream.h"
#include "task_sync/prefs.h"
#include "tasks/commands.h"
#include "updates/commands.h"
#include "updates/pending_update.h"
#include "usage/commands.h"
#include "usage_probe/probe.h"
#include "usage_probe/probe_cache.h"
#include "workspace/commands.h"
#include "workspace/store.h"

namespace caldrow {

// Run this once the account service's address is settled, since an automation address has to be
// set before the state is made.
void manage_states(StateRegistry& state) {
    // Comes first, ahead of the loaders below.
    tighten_account_folders();
    state.emplace<PtyState>();
    state.emplace<ChatState>();
    // The reference is kept because the updater's settings are completed further down, once the
    // sign-in state exists.
    auto& updater = state.emplace<PendingUpdate>();
    // A loader hands back a finished object, which goes in through manage; types that start out
    // empty are built in the registry by emplace.
    state.manage(load_workspace_store());
    state.manage(load_host_store(app_data_dir() / "hosts.json"));
    state.manage(load_snippet_store(app_data_dir() / "snippets.json"));
    state.emplace<ForwardState>();
    state.emplace<ProbeCache>();
    state.emplace<AuthCache>();
    // The updater's callback captures this object by reference, so it has to be made before the
    // callback is set and must live as long as the updater may call it. The roles are asked for at
    // each call, so a later sign-in or sign-out is taken into account.
    auto& auth = state.emplace<AuthState>();
    // The beta feed is for administrators: the updater asks the account who is signed in.
    updater.settings.account_roles = [&auth] { return account_roles(auth); };
    state.emplace<SyncStream>();
    state.emplace<ScrollbackStore>();
    state.manage(session_worktrees::load_registry());
    state.emplace<ClipboardAccess>();
}

// Needs nothing but the dispatcher, so no state object is touched while the table is built. A new
// module's commands need a line of their own here.
void register_commands(Dispatcher& dispatcher) {
    register_dispatcher_commands(dispatcher);
    register_snippet_commands(dispatcher);
    register_workspace_commands(dispatcher);
    register_git_commands(dispatcher);
    session_worktrees::register_session_worktree_commands(dispatcher);
    register_pty_commands(dispatcher);
    register_start_terminal_commands(dispatcher);
    register_auth_commands(dispatcher);
    register_feedback_commands(dispatcher);
    register_task_commands(dispatcher);
    register_task_sync_commands(dispatcher);
    register_board_commands(dispatcher);
    register_chat_commands(dispatcher);
    register_chat_search_commands(dispatcher);
    register_claude_account_commands(dispatcher);
    register_claude_status_commands(dispatcher);
    register_usage_commands(dispatcher);
    register_usage_probe_commands(dispatcher);
    register_crash_report_commands(dispatcher);
    register_update_commands(dispatcher);
    register_ntfy_commands(dispatcher);
    register_host_commands(dispatcher);
    register_password_commands(dispatcher);
    register_forward_commands(dispatcher);
    register_ssh_commands(dispatcher);
    register_sync_commands(dispatcher);
    register_sync_stream_commands(dispatcher);
    register_host_sync_commands(dispatcher);
    register_page_storage_commands(dispatcher);
}

}  // namespace caldrow
