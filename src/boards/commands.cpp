/*
 * Carries out the team board commands by pairing requests to the account service with changes to
 * the local workspace links. A command that changes a link through the service checks its input
 * first, then sends the request, and touches the workspace store only after a good reply. Sharing
 * and accepting meet in link_board, leaving and stopping in leave_board. Both helpers change the
 * link first, then the account's team entry, and announce the change last. Every link change,
 * including the purely local boards_attach, goes through set_workspace_team_board.
 */
#include "boards/commands.h"

#include <fmt/core.h>

#include "auth/api_base.h"
#include "auth/authorized_call.h"
#include "boards/records.h"
#include "core/command.h"
#include "support/ids.h"
#include "support/text.h"
#include "support/timestamp.h"
#include "task_sync/prefs.h"
#include "tasks/board_root.h"
#include "workspace/store.h"

namespace caldrow {
namespace {

constexpr const char* kSignInSentence = "Sign in to share boards";
// Also the answer for a malformed invite id, since check_board_ids handles both kinds.
constexpr const char* kNotABoard = "not a board";

// With no body the request carries just a method and URL. An empty JSON object still counts as a
// body and is sent as "{}", which is how accept and decline call it.
HttpRequest build_board_request(AuthState& auth, const std::string& method, const std::string& path,
                                   const std::optional<Json>& body) {
    if (body) return json_request(method, auth.url(path), body->dump());
    HttpRequest request;
    request.method = method;
    request.url = auth.url(path);
    return request;
}

template <class T>
Result<T> board_request(AuthState& auth, const std::string& method, const std::string& path,
                        const std::optional<Json>& body = std::nullopt) {
    // Checked before anything else, so without a configured service no request is built.
    if (!auth.has_service()) return fail(kNoServiceSentence);
    // The request is handed over as a callable that authorized_call runs, with the reader for T
    // turning the reply into a record. The lambda captures this call's parameters by reference, so
    // it must not be kept after the call returns.
    auto reply = authorized_call<T>(
        auth, [&] { return build_board_request(auth, method, path, body); }, read_api_response<T>);
    // The richer call error is flattened to its text here, so the commands only pass on a
    // sentence.
    if (!reply) return fail(reply.error().text());
    return std::move(*reply);
}

Result<Json> board_request_json(AuthState& auth, const std::string& method, const std::string& path,
                                const std::optional<Json>& body = std::nullopt) {
    return board_request<Json>(auth, method, path, body);
}

Result<Board> board_request_board(AuthState& auth, const std::string& method, const std::string& path,
                                  const std::optional<Json>& body = std::nullopt) {
    return board_request<Board>(auth, method, path, body);
}

// Yields the account key rather than a plain yes or no, because the callers file the team entry
// under it.
Result<std::string> signed_in(AuthState& auth) {
    auto key = account_key(auth);
    if (!key) return fail(kSignInSentence);
    return std::move(*key);
}

// Ids become segments of the request path, so callers run this before sending. It takes pointers
// so that one call can check several strings without copying them; the first bad id ends the loop.
Result<void> check_board_ids(std::initializer_list<const std::string*> ids) {
    for (const auto* id : ids) {
        if (!is_valid_id(*id)) return fail(kNotABoard);
    }
    return {};
}

std::string trimmed(const std::string& text) { return std::string(trim_unicode(text)); }

void emit_workspaces_changed(Emitter& events) { events.emit("workspaces-changed", Json(nullptr)); }

// Links the workspace after the service answered with a board; the team entry and the event follow.
Result<Json> link_board(WorkspaceStore& store, Emitter& events, const std::string& key,
                        const std::string& workspace_id, const Board& board) {
    // This id comes from the service's reply, not from the caller, and is about to be stored in a
    // workspace record and used in later paths.
    if (!is_valid_id(board.id)) return fail(kNotABoard);
    auto linked = set_workspace_team_board(store, workspace_id, board.id);
    // A failed link returns before the team entry and the event, so neither reports a link that
    // was not stored.
    if (!linked) return pass_error(linked);
    update_team_board_entry(events, key, board.id, board.team_entry());
    emit_workspaces_changed(events);
    return board.to_json();
}

Result<Json> boards_share(AuthState& auth, WorkspaceStore& store, Emitter& events, std::string workspace_id,
                          std::string name) {
    auto key = signed_in(auth);
    if (!key) return pass_error(key);
    auto workspace = find_workspace(store, workspace_id);
    if (!workspace) return fail("unknown workspace: " + workspace_id);
    // This and the other local refusals come before the POST, so a refused share creates no board
    // at the service.
    if (workspace->teamBoard) return fail("This board is shared already");
    // A workspace without a board root skips the git test and can still be shared.
    if (auto root = board_root(*workspace); root && board_shared_via_git(*root)) {
        return fail("It's shared through git — stop sharing it via git first");
    }
    // The name goes out trimmed: "  Plan " is sent as "Plan".
    auto board = board_request_board(auth, "POST", "/boards", Json{{"name", trimmed(name)}});
    if (!board) return pass_error(board);
    return link_board(store, events, *key, workspace_id, *board);
}

Result<Json> boards_get(AuthState& auth, std::string board_id) {
    if (auto ok = check_board_ids({&board_id}); !ok) return pass_error(ok);
    auto board = board_request_board(auth, "GET", "/boards/" + board_id);
    if (!board) return pass_error(board);
    return board->to_json();
}

// Needs the account key as well as the board id, because the renamed board's entry is refreshed
// from the service's reply. The workspace link holds only the id, so it stays as it is and no
// workspace event is sent.
Result<Json> boards_rename(AuthState& auth, Emitter& events, std::string board_id, std::string name) {
    auto key = signed_in(auth);
    if (!key) return pass_error(key);
    if (auto ok = check_board_ids({&board_id}); !ok) return pass_error(ok);
    auto board = board_request_board(auth, "PATCH", "/boards/" + board_id, Json{{"name", trimmed(name)}});
    if (!board) return pass_error(board);
    update_team_board_entry(events, *key, board_id, board->team_entry());
    return board->to_json();
}

Result<Json> boards_invite(AuthState& auth, std::string board_id, std::string email) {
    if (auto ok = check_board_ids({&board_id}); !ok) return pass_error(ok);
    auto invite = board_request<Invite>(auth, "POST", "/boards/" + board_id + "/invites", Json{{"email", trimmed(email)}});
    if (!invite) return pass_error(invite);
    return invite->to_json();
}

Result<Json> boards_revoke_invite(AuthState& auth, std::string board_id, std::string invite_id) {
    if (auto ok = check_board_ids({&board_id, &invite_id}); !ok) return pass_error(ok);
    // The reply's content is not used; only success or failure counts, and success is answered
    // with null.
    auto done = board_request_json(auth, "DELETE", "/boards/" + board_id + "/invites/" + invite_id);
    if (!done) return pass_error(done);
    return Json(nullptr);
}

// Removes the member at the service only. boards_leave sends the same kind of path, such as
// "/boards/b1/members/41", but goes through leave_board, which also drops the local links.
Result<Json> boards_remove_member(AuthState& auth, std::string board_id, std::int64_t member_id) {
    if (auto ok = check_board_ids({&board_id}); !ok) return pass_error(ok);
    auto done = board_request_json(auth, "DELETE", fmt::format("/boards/{}/members/{}", board_id, member_id));
    if (!done) return pass_error(done);
    return Json(nullptr);
}

// Leaving and stopping: the service first, then every local link and the team entry.
Result<Json> leave_board(AuthState& auth, WorkspaceStore& store, Emitter& events, const std::string& board_id,
                         const std::string& path) {
    // Read before the request, so the entry updated afterwards is that of the account that began
    // the call, even if the session changes meanwhile.
    auto key = signed_in(auth);
    if (!key) return pass_error(key);
    // The path already contains the board id when it arrives here, so this check must stay ahead
    // of the request.
    if (auto ok = check_board_ids({&board_id}); !ok) return pass_error(ok);
    auto done = board_request_json(auth, "DELETE", path);
    // A refusal by the service leaves the local links and the entry untouched.
    if (!done) return pass_error(done);
    detach_board_everywhere(store, board_id);
    update_team_board_entry(events, *key, board_id, std::nullopt);
    emit_workspaces_changed(events);
    return Json(nullptr);
}

Result<Json> boards_leave(AuthState& auth, WorkspaceStore& store, Emitter& events, std::string board_id, std::int64_t me) {
    return leave_board(auth, store, events, board_id, fmt::format("/boards/{}/members/{}", board_id, me));
}

Result<Json> boards_stop_sharing(AuthState& auth, WorkspaceStore& store, Emitter& events, std::string board_id) {
    return leave_board(auth, store, events, board_id, "/boards/" + board_id);
}

Result<Json> boards_invites(AuthState& auth) {
    // Being signed out is no error here: the answer is an empty list, with no request sent.
    if (!account_key(auth)) return Json::array();
    auto invites = board_request<std::vector<MyInvite>>(auth, "GET", "/boards/invites");
    if (!invites) return pass_error(invites);
    Json list = Json::array();
    for (const auto& invite : *invites) list.push_back(invite.to_json());
    return list;
}

Result<Json> boards_accept(AuthState& auth, WorkspaceStore& store, Emitter& events, std::string invite_id,
                           std::string workspace_id) {
    auto key = signed_in(auth);
    if (!key) return pass_error(key);
    auto workspace = find_workspace(store, workspace_id);
    if (!workspace) return fail("unknown workspace: " + workspace_id);
    // The same git rule as in boards_share, applied before the invite is accepted so that a
    // refusal leaves the invite unused.
    if (auto root = board_root(*workspace); root && board_shared_via_git(*root)) {
        return fail("Its board is shared through git — stop sharing it via git first");
    }
    if (auto ok = check_board_ids({&invite_id}); !ok) return pass_error(ok);
    auto board = board_request_board(auth, "POST", "/boards/invites/" + invite_id + "/accept", Json::object());
    if (!board) return pass_error(board);
    return link_board(store, events, *key, workspace_id, *board);
}

Result<Json> boards_decline(AuthState& auth, std::string invite_id) {
    if (auto ok = check_board_ids({&invite_id}); !ok) return pass_error(ok);
    auto done = board_request_json(auth, "POST", "/boards/invites/" + invite_id + "/decline", Json::object());
    if (!done) return pass_error(done);
    return Json(nullptr);
}

// Changes the local link alone, without asking the service or needing a signed-in account. None as
// the board id unlinks the workspace.
Result<Json> boards_attach(WorkspaceStore& store, Emitter& events, std::string workspace_id,
                           std::optional<std::string> board_id) {
    if (board_id && !is_valid_id(*board_id)) return fail(kNotABoard);
    auto linked = set_workspace_team_board(store, workspace_id, board_id);
    if (!linked) return pass_error(linked);
    emit_workspaces_changed(events);
    return Json(nullptr);
}

}  // namespace

// The lookup and the change happen inside one store callback, together with the bookkeeping flag,
// so the link and the request for a new pull belong to the same change. An unknown workspace fails
// from within the callback.
Result<Workspace> set_workspace_team_board(WorkspaceStore& store, const std::string& workspace_id,
                                           const std::optional<std::string>& board_id) {
    if (!is_valid_id(workspace_id)) return fail("invalid workspace id: " + workspace_id);
    if (board_id && !is_valid_id(*board_id)) return fail(kNotABoard);
    Workspace result;
    auto changed = change_workspaces_and_bookkeeping(store, [&](WorkspaceMap& records, Bookkeeping& bookkeeping) -> Result<void> {
        auto it = records.find(workspace_id);
        if (it == records.end()) return fail("unknown workspace: " + workspace_id);
        // Linking to the board already set succeeds without a new time stamp or another full pull.
        // For example, "b1" over "b1" changes nothing, while "b2" over "b1" does both.
        if (it->second.teamBoard != board_id) {
            it->second.teamBoard = board_id;
            it->second.updatedAt = stamp_after(it->second.updatedAt);
            // Records of the board that earlier pulls passed over, while it wasn't this
            // computer's, come with the next pass: it reads the whole feed again.
            if (board_id) bookkeeping.repull = true;
        }
        // Copied in both cases, so the caller also gets the record when nothing changed.
        result = it->second;
        return {};
    });
    if (!changed) return pass_error(changed);
    return result;
}

void detach_board_everywhere(WorkspaceStore& store, const std::string& board_id) {
    for (const auto& workspace : list_workspaces_sorted(store)) {
        // Workspaces with no board never match, as an empty optional differs from any string. Each
        // unlink is a store change of its own, so one failure does not stop the rest.
        if (workspace.teamBoard == board_id) (void)set_workspace_team_board(store, workspace.id, std::nullopt);
    }
}

// Each list of argument names follows the order of the handler's parameters after auth, store and
// events: "boardId", "me" stand for board_id and me in boards_leave. Keep the two in step when a
// handler changes.
void register_board_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "boards_share", {"workspaceId", "name"}, boards_share);
    async_command(dispatcher, "boards_get", {"boardId"}, boards_get);
    async_command(dispatcher, "boards_rename", {"boardId", "name"}, boards_rename);
    async_command(dispatcher, "boards_invite", {"boardId", "email"}, boards_invite);
    async_command(dispatcher, "boards_revoke_invite", {"boardId", "inviteId"}, boards_revoke_invite);
    async_command(dispatcher, "boards_remove_member", {"boardId", "memberId"}, boards_remove_member);
    async_command(dispatcher, "boards_leave", {"boardId", "me"}, boards_leave);
    async_command(dispatcher, "boards_stop_sharing", {"boardId"}, boards_stop_sharing);
    async_command(dispatcher, "boards_invites", {}, boards_invites);
    async_command(dispatcher, "boards_accept", {"inviteId", "workspaceId"}, boards_accept);
    async_command(dispatcher, "boards_decline", {"inviteId"}, boards_decline);
    sync_command(dispatcher, "boards_attach", {"workspaceId", "boardId"}, boards_attach);
}

}  // namespace caldrow
