#include "fakes/account_service.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace caldrow::testing {
namespace {

using nlohmann::ordered_json;
// Put before each pattern in route() and cut off again in the log, so scripts, delays and logged
// paths read "/auth/login" without it.
constexpr std::string_view kPrefix = "/api/v1";

// Passing nullptr gives "data": null, which is how routes with nothing to return answer.
ordered_json ok(ordered_json data) { return {{"success", true}, {"data", std::move(data)}}; }

// Without a code the "errorCode" member is left out rather than sent empty.
ordered_json refusal(std::string_view message, std::string_view code = {}) {
    ordered_json body = {{"success", false}, {"message", message}};
    if (!code.empty()) body["errorCode"] = code;
    return body;
}

// Returns void, so a handler can answer and leave in one statement with "return send(...)".
void send(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}  // namespace

struct FakeAccountService::Impl {
    // An id of 0 marks an entry that the map has just created; account() fills it in, and real ids
    // start at 1.
    struct Account {
        std::int64_t id = 0;
        std::string email;
        std::string password;  // empty: signs in by code only
        ordered_json user;  // ApiUser members besides id and email
    };

    // The e-mail is already lower-cased by issue_session, so it serves directly as a key into
    // accounts.
    struct Token {
        std::string email;
    };

    // E-mails are kept as the account spells them, so membership checks lower-case them before
    // comparing.
    struct Board {
        std::string id;
        std::string name;
        std::string owner;  // e-mail
        std::vector<std::string> members;  // e-mails, owner first
        std::vector<std::pair<std::string, std::string>> invites;  // id, e-mail
    };

    // seq counts over the whole service, while the "revision" inside the record counts the
    // versions of that one record.
    struct FeedRecord {
        std::int64_t seq = 0;
        ordered_json record;
        std::string owner;  // lower-cased e-mail of the account that pushed it; empty: everyone's
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Mutable so that const readers such as requests() can lock it. It is not recursive: helpers
    // marked as called with the mutex held must not lock it again.
    mutable std::mutex mutex;
    // Signalled by append_record for new records and by the destructor for the end.
    std::condition_variable feed_changed;
    // Atomic because the destructor sets it without taking the mutex.
    std::atomic<bool> stopping{false};
    std::vector<FakeRequest> log;
    // Each answer serves one request, in the order queued; when the queue is empty the real route
    // answers again.
    std::map<std::string, std::deque<FakeAnswer>> scripted;  // "METHOD path"
    // Unlike a scripted answer, a delay stays in force for every later request with that key.
    std::map<std::string, std::chrono::milliseconds> delays;
    std::map<std::string, Account> accounts;  // by lower-cased e-mail
    std::map<std::string, std::string> pending_codes;  // e-mail → code
    std::string magic_code = "123456";
    // Empty means that a session is issued without an "expiresIn" member.
    std::optional<std::int64_t> expires_in = 3600;
    std::map<std::string, Token> access_tokens;
    std::map<std::string, Token> refresh_tokens;
    // One number serves both tokens of a session: "access-1" belongs with "refresh-1".
    std::uint64_t next_token = 1;
    std::int64_t next_user_id = 1;
    std::map<std::string, Board> boards;
    // Boards and invitations draw from the same counter: after "board-1" the first invitation is
    // "invite-2".
    std::uint64_t next_board = 1;
    std::vector<ordered_json> feedback;
    std::vector<FeedRecord> feed;
    // The seq of the newest record, or 0 while the feed is empty.
    std::int64_t cursor = 0;
    // Keyed by "collection/recordId"; a record not seen before starts from 0.
    std::map<std::string, std::int64_t> revisions;

    static std::string key(std::string_view method, std::string_view path) {
        return fmt::format("{} {}", method, path);
    }

    static std::string lower(std::string text) {
        // tolower is undefined for negative values, which a plain char may hold for bytes above
        // 127, hence the cast.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // ---- Accounts and tokens (callers hold the mutex).

    Account& account(const std::string& email) {
        // Finds or creates, so a look-up with a new address makes an account. The first spelling
        // of the address is kept. References stay valid when others are added, because std::map
        // does not move its entries.
        auto& a = accounts[lower(email)];
        if (a.id == 0) {
            a.id = next_user_id++;
            a.email = email;
            a.user = ordered_json::object();
        }
        return a;
    }

    ordered_json api_user(const Account& a) const {
        ordered_json user = {{"id", a.id}, {"email", a.email}};
        // Copied last, so a member named "id" or "email" in the stored user data would replace the
        // one above.
        for (const auto& [k, v] : a.user.items()) user[k] = v;
        return user;
    }

    // Adds a session without ending earlier ones, so one account can be signed in several times at
    // once.
    ordered_json issue_session(const Account& a) {
        const std::string access = fmt::format("access-{}", next_token);
        const std::string refresh = fmt::format("refresh-{}", next_token);
        ++next_token;
        access_tokens[access] = {lower(a.email)};
        refresh_tokens[refresh] = {lower(a.email)};
        ordered_json data = {{"accessToken", access}, {"refreshToken", refresh}};
        if (expires_in) data["expiresIn"] = *expires_in;
        data["user"] = api_user(a);
        return data;
    }

    // The signed-in account of a request, or null after answering 401.
    Account* caller(const httplib::Request& req, httplib::Response& res) {
        const std::string header = req.get_header_value("Authorization");
        const std::string bearer = "Bearer ";
        // rfind with position 0 is a prefix test. A missing header comes back as an empty string
        // and falls through to the 401.
        if (header.rfind(bearer, 0) == 0) {
            auto it = access_tokens.find(header.substr(bearer.size()));
            // The pointer leads into the map, so it may be used only while the mutex is held.
            if (it != access_tokens.end()) return &accounts[it->second.email];
        }
        send(res, 401, refusal("Unauthorized"));
        return nullptr;
    }

    static std::optional<ordered_json> body_of(const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, bad JSON gives a discarded value, which is answered with 400
        // like a body that is no object.
        auto body = ordered_json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            send(res, 400, refusal("Body must be a JSON object", "BAD_REQUEST"));
            return std::nullopt;
        }
        return body;
    }

    static std::string text(const ordered_json& body, const char* member) {
        // A missing member and one that is not a string both come back as an empty string, so
        // handlers can't tell them from an empty value.
        auto it = body.find(member);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // ---- Boards (callers hold the mutex).

    ordered_json person(const std::string& email, const Board& b, const Account& me) {
        const Account& a = account(email);
        // The default is null, so a missing first name fails the string test just as a null one
        // does, and the e-mail stands in as the name.
        std::string name = a.user.value("firstName", ordered_json()).is_string()
                               ? a.user["firstName"].get<std::string>()
                               : a.email;
        // "you" depends on the reader, so the same board is rendered anew for each account.
        return {{"id", a.id}, {"name", name}, {"email", a.email},
                {"role", email == b.owner ? "owner" : "member"}, {"you", lower(email) == lower(me.email)}};
    }

    ordered_json board_json(const Board& b, const Account& me) {
        ordered_json members = ordered_json::array();
        for (const auto& m : b.members) members.push_back(person(m, b, me));
        ordered_json invites = ordered_json::array();
        for (const auto& [id, email] : b.invites) invites.push_back({{"id", id}, {"email", email}, {"expiresAt", nullptr}});
        // This outer role is the reader's own; the role of each member is inside the members list.
        return {{"id", b.id}, {"name", b.name}, {"role", lower(b.owner) == lower(me.email) ? "owner" : "member"},
                {"owner", person(b.owner, b, me)}, {"members", members}, {"invites", invites}};
    }

    // ---- The change feed (callers hold the mutex). Each account reads its own records, and the
    // task records of the boards it is on; the cursor counts every record of the service, so a
    // page moves past records the reader may not see.

    void append_record(ordered_json record, std::string owner = {}) {
        // Record "remote" of "workspaces" has the key "workspaces/remote"; its first version gets
        // revision 1 and its second 2, whatever other records arrive between them.
        const std::string k = record["collection"].get<std::string>() + "/" + record["recordId"].get<std::string>();
        record["revision"] = ++revisions[k];
        feed.push_back({++cursor, std::move(record), std::move(owner)});
        // The caller still holds the mutex, so the woken streams go on once it is released.
        feed_changed.notify_all();
    }

    static std::string board_of(const ordered_json& record) {
        const std::string id = record.value("recordId", "");
        // A task id starts with its board: "board-1:t7" gives "board-1". Without a colon find
        // returns npos, and the whole id is taken.
        return id.substr(0, id.find(':'));
    }

    // The e-mail must come in lower-cased; only the members' side is lowered here.
    bool on_board(const std::string& board, const std::string& email) const {
        auto it = boards.find(board);
        if (it == boards.end()) return false;
        for (const auto& m : it->second.members) {
            if (lower(m) == email) return true;
        }
        return false;
    }

    // Board tasks go by who is on the board when the feed is read, not by who pushed them. That
    // test must come before the owner comparison, or a removed member would go on seeing the tasks
    // they pushed.
    bool visible(const FeedRecord& r, const std::string& email) const {
        if (r.owner.empty()) return true;
        if (r.record.value("collection", "") == "boardTasks") return on_board(board_of(r.record), email);
        return r.owner == email;
    }

    // Takes the mutex itself, so it has to be called before a handler locks it. The path must
    // start with the prefix, whose length is cut off unchecked.
    void record(const httplib::Request& req) {
        // The query is taken from the raw target: "/api/v1/sync/changes?since=3" is logged with
        // query "since=3".
        const auto mark = req.target.find('?');
        const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
        std::lock_guard lock(mutex);
        log.push_back({req.method, req.path.substr(kPrefix.size()), query, req.get_header_value("Authorization"),
                       req.get_header_value("Content-Type"), req.body});
    }

    void routes();
    void route(const std::string& method, const std::string& pattern,
               std::function<void(const httplib::Request&, httplib::Response&)> handler);
};

void FakeAccountService::Impl::route(const std::string& method, const std::string& pattern,
                                     std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    const std::string full = std::string(kPrefix) + pattern;
    // The handler is captured by copy because the server calls it long after route() has returned.
    // Recording comes first, as it locks and releases the mutex before the handler's own lock.
    auto locked = [this, handler](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(mutex);
        handler(req, res);
    };
    // A method other than the four named here is registered as DELETE.
    if (method == "GET") server.Get(full, locked);
    else if (method == "POST") server.Post(full, locked);
    else if (method == "PUT") server.Put(full, locked);
    else if (method == "PATCH") server.Patch(full, locked);
    else server.Delete(full, locked);
}

void FakeAccountService::Impl::routes() {
    // Every request is recorded; a scripted answer or a delay applies before the route runs.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path;
        // The control routes lie outside the prefix, so they are not scripted, delayed or logged.
        if (path.rfind(kPrefix, 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
        path.erase(0, kPrefix.size());
        std::optional<FakeAnswer> answer;
        std::chrono::milliseconds delay{0};
        {
            // The lock ends with this block, before the sleep, so a delayed request doesn't hold
            // up the others.
            std::lock_guard lock(mutex);
            auto& queue = scripted[key(req.method, path)];
            if (!queue.empty()) {
                answer = std::move(queue.front());
                queue.pop_front();
            }
            if (auto it = delays.find(key(req.method, path)); it != delays.end()) delay = it->second;
        }
        // The two delays add up: a fixed 100 ms and an answer with 50 ms make the client wait 150
        // ms.
        if (answer) delay += answer->delay;
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        // Unhandled lets the normal route run, which then records the request itself.
        if (!answer) return httplib::Server::HandlerResponse::Unhandled;
        record(req);  // the body is not read before routing: a scripted answer records none
        res.status = answer->status;
        for (const auto& [name, value] : answer->headers) res.set_header(name.c_str(), value);
        if (answer->drop) {
            // Promise a body, then end the connection before it comes.
            res.set_content_provider(
                1024, answer->content_type,
                [](size_t, size_t, httplib::DataSink&) { return false; });
        } else {
            res.set_content(answer->body, answer->content_type);
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    route("POST", "/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res);
        if (!body) return;
        auto it = accounts.find(lower(text(*body, "email")));
        // The empty password is ruled out before the comparison; otherwise a body without a
        // password would match an account that signs in by code only. All failures get the same
        // answer.
        if (it == accounts.end() || it->second.password.empty() || it->second.password != text(*body, "password")) {
            return send(res, 401, refusal("Invalid email or password"));
        }
        send(res, 200, ok(issue_session(it->second)));
    });
    route("POST", "/auth/magic", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res);
        if (!body) return;
        // Asking again replaces the earlier code. No account is made yet; that waits until the
        // code is verified.
        pending_codes[lower(text(*body, "email"))] = magic_code;
        send(res, 200, ok(nullptr));
    });
    route("POST", "/auth/magic/verify", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res);
        if (!body) return;
        const std::string email = text(*body, "email");
        auto it = pending_codes.find(lower(email));
        // A wrong code leaves the pending one in place, so the right one can still follow; a
        // correct one works only once.
        if (it == pending_codes.end() || it->second != text(*body, "code")) {
            return send(res, 401, refusal("Invalid or expired code"));
        }
        pending_codes.erase(it);
        send(res, 200, ok(issue_session(account(email))));  // a new address makes a new account
    });
    route("POST", "/auth/forgot-password", [this](const httplib::Request& req, httplib::Response& res) {
        // Answers the same for any address and changes nothing.
        if (body_of(req, res)) send(res, 200, ok(nullptr));
    });
    route("POST", "/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res);
        if (!body) return;
        auto it = refresh_tokens.find(text(*body, "refreshToken"));
        if (it == refresh_tokens.end()) return send(res, 401, refusal("Invalid refresh token"));
        // Copied before the erase, which destroys the entry that the iterator points to.
        const std::string email = it->second.email;
        refresh_tokens.erase(it);  // refresh tokens rotate
        send(res, 200, ok(issue_session(accounts[email])));
    });
    route("POST", "/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req, res);
        if (!body) return;
        // Only the refresh token is dropped, and an unknown one is no error. Access tokens go on
        // working.
        refresh_tokens.erase(text(*body, "refreshToken"));
        send(res, 200, ok(nullptr));
    });
    route("PUT", "/users/me", [this](const httplib::Request& req, httplib::Response& res) {
        Account* me = caller(req, res);
        if (!me) return;
        auto body = body_of(req, res);
        if (!body) return;
        me->user["firstName"] = text(*body, "firstName");
        // A missing last name is stored as null, while one that is present but not a string
        // becomes empty.
        me->user["lastName"] = body->contains("lastName") ? ordered_json(text(*body, "lastName")) : ordered_json();
        // A full name given with the account would no longer match the new parts.
        me->user.erase("fullName");
        send(res, 200, ok(api_user(*me)));
    });
    route("POST", "/feedback", [this](const httplib::Request& req, httplib::Response& res) {
        if (!caller(req, res)) return;
        auto body = body_of(req, res);
        if (!body) return;
        feedback.push_back(*body);
        // The id is the count after adding, so the first feedback gets 1.
        send(res, 200, ok({{"id", feedback.size()}}));
    });

    // Team boards. The fixed paths come before the ones with an id.
    route("GET", "/boards/invites", [this](const httplib::Request& req, httplib::Response& res) {
        Account* me = caller(req, res);
        if (!me) return;
        ordered_json mine = ordered_json::array();
        for (const auto& [id, b] : boards) {
            for (const auto& [invite, email] : b.invites) {
                // Invitations lie with their boards, so all boards are searched for the reader's
                // address.
                if (lower(email) != lower(me->email)) continue;
                mine.push_back({{"id", invite}, {"boardId", id}, {"boardName", b.name},
                                {"invitedByName", nullptr}, {"invitedByEmail", b.owner},
                                {"people", b.members.size()}, {"expiresAt", nullptr}});
            }
        }
        send(res, 200, ok(mine));
    });
    auto answer_invite = [this](const httplib::Request& req, httplib::Response& res, bool accept) {
        Account* me = caller(req, res);
        if (!me) return;
        for (auto& [id, b] : boards) {
            for (auto it = b.invites.begin(); it != b.invites.end(); ++it) {
                if (it->first != req.matches[1]) continue;
                // The erase invalidates the iterator, which is harmless only because both paths
                // below return at once.
                b.invites.erase(it);
                if (!accept) return send(res, 200, ok(nullptr));
                b.members.push_back(me->email);
                return send(res, 200, ok(board_json(b, *me)));
            }
        }
        send(res, 404, refusal("Invitation not found", "NOT_FOUND"));
    };
    // The lambda is copied into the handler, since the local one is gone when routes() returns.
    route("POST", R"(/boards/invites/([A-Za-z0-9_-]+)/accept)",
          [answer_invite](const httplib::Request& req, httplib::Response& res) { answer_invite(req, res, true); });
    route("POST", R"(/boards/invites/([A-Za-z0-9_-]+)/decline)",
          [answer_invite](const httplib::Request& req, httplib::Response& res) { answer_invite(req, res, false); });
    route("POST", "/boards", [this](const httplib::Request& req, httplib::Response& res) {
        Account* me = caller(req, res);
        if (!me) return;
        auto body = body_of(req, res);
        if (!body) return;
        // The creator is both the owner and the first member, as the membership checks look only
        // at the member list.
        Board b{fmt::format("board-{}", next_board++), text(*body, "name"), me->email, {me->email}, {}};
        boards[b.id] = b;
        send(res, 200, ok(board_json(b, *me)));
    });
    // The board of a request's path that the caller may see, or null after answering.
    auto find_board = [this](const httplib::Request& req, httplib::Response& res) -> std::pair<Account*, Board*> {
        Account* me = caller(req, res);
        if (!me) return {nullptr, nullptr};
        // The first capture group is the board id, so each pattern used with this helper must
        // begin with board_path.
        auto it = boards.find(req.matches[1]);
        if (it == boards.end()) {
            send(res, 404, refusal("Board not found", "NOT_FOUND"));
            return {nullptr, nullptr};
        }
        for (const auto& m : it->second.members) {
            if (lower(m) == lower(me->email)) return {me, &it->second};
        }
        send(res, 403, refusal("You are not on this board", "FORBIDDEN"));
        return {nullptr, nullptr};
    };
    // The id can't contain a slash, so this pattern doesn't take the longer paths for invitations
    // and members.
    const std::string board_path = R"(/boards/([A-Za-z0-9_-]+))";
    route("GET", board_path, [this, find_board](const httplib::Request& req, httplib::Response& res) {
        auto [me, b] = find_board(req, res);
        // A null board means that find_board has already answered, so nothing more may be sent.
        if (b) send(res, 200, ok(board_json(*b, *me)));
    });
    route("PATCH", board_path, [this, find_board](const httplib::Request& req, httplib::Response& res) {
        auto [me, b] = find_board(req, res);
        if (!b) return;
        auto body = body_of(req, res);
        if (!body) return;
        b->name = text(*body, "name");
        send(res, 200, ok(board_json(*b, *me)));
    });
    route("DELETE", board_path, [this, find_board](const httplib::Request& req, httplib::Response& res) {
        auto [me, b] = find_board(req, res);
        if (!b) return;
        // Task records of the board stay in the feed, but on_board no longer finds it, so nobody
        // gets to see them.
        boards.erase(b->id);
        send(res, 200, ok(nullptr));
    });
    route("POST", board_path + "/invites", [this, find_board](const httplib::Request& req, httplib::Response& res) {
        auto [me, b] = find_board(req, res);
        if (!b) return;
        auto body = body_of(req, res);
        if (!body) return;
        const std::string id = fmt::format("invite-{}", next_board++);
        b->invites.emplace_back(id, text(*body, "email"));
        send(res, 200, ok({{"id", id}, {"email", text(*body, "email")}, {"expiresAt", nullptr}}));
    });
    route("DELETE", board_path + R"(/invites/([A-Za-z0-9_-]+))",
          [this, find_board](const httplib::Request& req, httplib::Response& res) {
              auto [me, b] = find_board(req, res);
              if (!b) return;
              // Group 1 is the board, so the invitation is group 2. An id that matches nothing is
              // still answered with 200.
              std::erase_if(b->invites, [&](const auto& i) { return i.first == req.matches[2]; });
              send(res, 200, ok(nullptr));
          });
    route("DELETE", board_path + R"(/members/(-?[0-9]+))",
          [this, find_board](const httplib::Request& req, httplib::Response& res) {
              auto [me, b] = find_board(req, res);
              if (!b) return;
              const std::int64_t member = std::stoll(req.matches[2]);
              // The path names a member by account id while the board stores e-mails, so each one
              // is looked up.
              std::erase_if(b->members, [&](const std::string& email) { return account(email).id == member; });
              send(res, 200, ok(nullptr));
          });

    // The change feed.
    route("POST", "/sync/changes", [this](const httplib::Request& req, httplib::Response& res) {
        Account* me = caller(req, res);
        if (!me) return;
        auto body = body_of(req, res);
        if (!body) return;
        const std::string email = lower(me->email);
        const auto changes = body->value("changes", ordered_json::array());
        // All changes are checked before one is applied, so a refused push leaves the feed as it
        // was.
        for (const auto& change : changes) {
            if (change.value("collection", "") == "boardTasks" && !on_board(board_of(change), email)) {
                return send(res, 403, refusal("You are not on this board", "FORBIDDEN"));
            }
        }
        int applied = 0;
        for (const auto& change : changes) {
            // The device is named once for the whole push and copied into each record. The 0 only
            // holds the place of "revision", which append_record sets.
            ordered_json record = {{"collection", change.value("collection", "")},
                                   {"recordId", change.value("recordId", "")},
                                   {"revision", 0},
                                   {"deleted", change.value("deleted", false)},
                                   {"payload", change.value("payload", ordered_json())},
                                   {"updatedByDevice", text(*body, "deviceId")},
                                   {"clientUpdatedAt", change.value("clientUpdatedAt", ordered_json())}};
            append_record(std::move(record), email);
            ++applied;
        }
        // Each change is accepted as a new version, so there is never a conflict to report.
        send(res, 200, ok({{"cursor", cursor}, {"applied", applied}, {"conflicted", 0}}));
    });
    route("GET", "/sync/changes", [this](const httplib::Request& req, httplib::Response& res) {
        Account* me = caller(req, res);
        if (!me) return;
        const std::string email = lower(me->email);
        const std::int64_t since = req.has_param("since") ? std::stoll(req.get_param_value("since")) : 0;
        const std::size_t limit = req.has_param("limit") ? std::stoul(req.get_param_value("limit")) : 200;
        ordered_json changes = ordered_json::array();
        // Starts from what the reader already has, so an empty page returns the same cursor; a
        // negative value becomes 0.
        std::int64_t at = std::max<std::int64_t>(since, 0);
        bool more = false;
        // With records 1 to 4, number 2 hidden and a limit of 2, the page holds 1 and 3. Record 4
        // then finds it full, so the answer has cursor 3 and more to come. Were 4 hidden too, the
        // cursor would move to 4 with nothing left.
        for (const auto& r : feed) {
            if (r.seq <= since) continue;
            if (!visible(r, email)) {
                at = r.seq;
                continue;
            }
            // Tested only when another visible record turns up, so "hasMore" is not set for a page
            // that is exactly full.
            if (changes.size() == limit) {
                more = true;
                break;
            }
            changes.push_back(r.record);
            at = r.seq;
        }
        send(res, 200, ok({{"changes", changes}, {"cursor", at}, {"hasMore", more}}));
    });
    // Registered without route(), so it records the request and locks for itself; the streaming
    // goes on after this handler has returned.
    server.Get(std::string(kPrefix) + "/sync/changes/stream", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::int64_t seen = 0;
        std::string email;
        {
            std::lock_guard lock(mutex);
            Account* me = caller(req, res);
            if (!me) return;
            email = lower(me->email);
            // Only changes after the connection are announced; older ones have to be fetched from
            // the feed.
            seen = cursor;
        }
        res.set_header("Cache-Control", "no-cache");
        // The server calls this again and again until it returns false. The lambda is mutable
        // because "first" and "seen" carry over from call to call.
        res.set_chunked_content_provider("text/event-stream", [this, seen, email, first = true](size_t, httplib::DataSink& sink) mutable {
            if (first) {
                first = false;
                const std::string hello = "event: connected\ndata: {}\n\n";
                return sink.write(hello.data(), hello.size());
            }
            std::unique_lock lock(mutex);
            // The condition is tested before sleeping, so a change that came between two calls
            // isn't missed. After five seconds without news the stream sends a keep-alive, and the
            // limit also bounds how long a missed wake-up can last.
            feed_changed.wait_for(lock, std::chrono::seconds(5), [&] { return stopping.load() || cursor > seen; });
            if (stopping) return false;
            std::string out;
            if (cursor > seen) {
                for (const auto& r : feed) {
                    // The event carries only the cursor and the device that made the change, so
                    // the reader has to fetch the record itself.
                    if (r.seq <= seen || !visible(r, email)) continue;
                    ordered_json data = {{"cursor", r.seq}, {"originDevice", r.record["updatedByDevice"]}};
                    out += "event: sync\ndata: " + data.dump() + "\n\n";
                }
                // Moves past hidden records as well; otherwise the wait above would return at once
                // each time.
                seen = cursor;
            }
            // Nothing for this reader (an empty chunk would end the stream).
            if (out.empty()) out = ": keep-alive\n\n";
            // Released before writing, so a slow reader doesn't block every other request.
            lock.unlock();
            return sink.write(out.data(), out.size());
        });
    });

    // Control routes for runs of the standalone program (not part of the service).
    server.Post("/__fake/users", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = ordered_json::parse(req.body, nullptr, false);
        if (!body.is_object()) return send(res, 400, refusal("bad body"));
        // These routes don't go through route(), so each takes the mutex itself.
        std::lock_guard lock(mutex);
        Account& a = account(text(body, "email"));
        a.password = text(body, "password");
        // Without a "user" object the existing profile is kept, whereas the password is replaced
        // in any case.
        if (body.contains("user") && body["user"].is_object()) a.user = body["user"];
        send(res, 200, ok(nullptr));
    });
    server.Post("/__fake/script", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = ordered_json::parse(req.body, nullptr, false);
        if (!body.is_object()) return send(res, 400, refusal("bad body"));
        FakeAnswer answer;
        // Members left out of the body fall back to an immediate, empty 200 answer.
        answer.status = body.value("status", 200);
        answer.body = body.value("body", "");
        answer.delay = std::chrono::milliseconds(body.value("delayMs", 0));
        answer.drop = body.value("drop", false);
        std::lock_guard lock(mutex);
        scripted[key(text(body, "method"), text(body, "path"))].push_back(std::move(answer));
        send(res, 200, ok(nullptr));
    });
    server.Get("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        ordered_json out = ordered_json::array();
        for (const auto& r : log) {
            out.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query},
                           {"authorization", r.authorization}, {"body", r.body}});
        }
        // Sent as a bare array, without the "success" wrapper of the service's own answers.
        send(res, 200, out);
    });
}

FakeAccountService::FakeAccountService(int port) : impl_(std::make_unique<Impl>()) {
    // An open event stream occupies a worker for as long as it lasts, so the pool must be larger
    // than the number of streams for other requests to get through. The server takes ownership of
    // the pool.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    impl_->routes();
    // Port 0 lets the system choose a free one. Both ways of binding give -1 on failure.
    impl_->port = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                            : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
    // Thrown before the thread starts, so there is nothing to join.
    if (impl_->port <= 0) throw std::runtime_error("fake account service: can't listen on 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() does nothing to a server that is not running yet.
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountService::~FakeAccountService() {
    // Set before the wake-up, so that streams find it and end. Only then can stop() and join()
    // finish without waiting for them.
    impl_->stopping = true;
    impl_->feed_changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeAccountService::base() const { return fmt::format("http://127.0.0.1:{}/api/v1", impl_->port); }
int FakeAccountService::port() const { return impl_->port; }

void FakeAccountService::add_user(const std::string& email, const std::string& password, const std::string& user_json) {
    std::lock_guard lock(impl_->mutex);
    Impl::Account& a = impl_->account(email);
    a.password = password;
    // Replaces the whole profile; text that is not valid JSON throws.
    a.user = ordered_json::parse(user_json);
}

void FakeAccountService::set_magic_code(const std::string& code) {
    std::lock_guard lock(impl_->mutex);
    // Codes already asked for keep their old value; only later requests get the new one.
    impl_->magic_code = code;
}

void FakeAccountService::set_expires_in(std::optional<std::int64_t> seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->expires_in = seconds;
}

void FakeAccountService::expire_access_tokens() {
    std::lock_guard lock(impl_->mutex);
    // The refresh tokens stay, so the next call gets a 401 and the client can still renew its
    // session.
    impl_->access_tokens.clear();
}

void FakeAccountService::revoke_refresh_tokens() {
    std::lock_guard lock(impl_->mutex);
    // Access tokens already issued go on working; only renewing them fails.
    impl_->refresh_tokens.clear();
}

void FakeAccountService::script(const std::string& method, const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    // The path is given without prefix or query and must match exactly.
    impl_->scripted[Impl::key(method, path)].push_back(std::move(answer));
}

void FakeAccountService::set_delay(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    // Replaces an earlier delay for the same route; zero turns it off.
    impl_->delays[Impl::key(method, path)] = delay;
}

std::vector<FakeRequest> FakeAccountService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<FakeRequest> FakeAccountService::requests_to(const std::string& method, const std::string& path) const {
    std::vector<FakeRequest> out;
    // requests() locks and returns a copy, so no lock is taken here, and moving entries out of the
    // copy leaves the log intact.
    for (auto& r : requests()) {
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
}

void FakeAccountService::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

void FakeAccountService::announce_change(const std::string& origin_device) {
    std::lock_guard lock(impl_->mutex);
    // Has no owner, so every signed-in account sees it. Each call raises the revision of the same
    // record and wakes the open streams.
    impl_->append_record({{"collection", "workspaces"}, {"recordId", "remote"}, {"revision", 0},
                          {"deleted", false}, {"payload", "{}"}, {"updatedByDevice", origin_device},
                          {"clientUpdatedAt", nullptr}});
}

}  // namespace caldrow::testing
