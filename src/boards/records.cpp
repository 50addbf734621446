/*
 * Converts the account service's board records between JSON and structs, in both directions. Each
 * read fills its struct through a FieldReader chain, and each to_json writes the same key names
 * back for the page. Board nests Person and Invite records and calls their to_json for its own
 * output. team_entry is a side path that condenses a board into the shorter record kept for task
 * sync.
 */
#include "boards/records.h"

#include "support/json_read.h"
#include "task_sync/prefs.h"

namespace caldrow {
namespace {

// Keeps the key in the output with null when there is no text, so the page sees the same set of
// keys for each record.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// The record comes back through out; the returned text is the reader's reason, not data. The other
// read functions follow the same pattern.
std::optional<std::string> Person::read(const Json& value, Person& out) {
    return FieldReader(value, "struct Person")
        .required("id", out.id)
        .required("name", out.name)
        .optional("email", out.email)
        .required("role", out.role)
        .optional("you", out.you)
        .reason();
}

Json Person::to_json() const { return Json{{"id", id}, {"name", name}, {"email", email}, {"role", role}, {"you", you}}; }

// The expiry is carried as text and is not parsed or compared here.
std::optional<std::string> Invite::read(const Json& value, Invite& out) {
    return FieldReader(value, "struct Invite")
        .required("id", out.id)
        .required("email", out.email)
        .optional("expiresAt", out.expiresAt)
        .reason();
}

Json Invite::to_json() const { return Json{{"id", id}, {"email", email}, {"expiresAt", optional_text(expiresAt)}}; }

std::optional<std::string> Board::read(const Json& value, Board& out) {
    return FieldReader(value, "struct Board")
        .required("id", out.id)
        .required("name", out.name)
        .required("role", out.role)
        .optional("owner", out.owner)
        .optional("members", out.members)
        .optional("invites", out.invites)
        .reason();
}

// Members and invites start as explicit arrays, so a board with none gives [] rather than null. A
// missing owner does give null.
Json Board::to_json() const {
    Json members_json = Json::array();
    for (const auto& person : members) members_json.push_back(person.to_json());
    Json invites_json = Json::array();
    for (const auto& invite : invites) invites_json.push_back(invite.to_json());
    return Json{{"id", id},
                {"name", name},
                {"role", role},
                {"owner", owner ? owner->to_json() : Json(nullptr)},
                {"members", std::move(members_json)},
                {"invites", std::move(invites_json)}};
}

// Without an owner the two owner fields keep their defaults. Only the number of members is kept,
// and open invites do not count: three members and two invites give people = 3.
TeamBoard Board::team_entry() const {
    TeamBoard entry;
    entry.name = name;
    entry.role = role;
    if (owner) {
        entry.ownerName = owner->name;
        entry.ownerEmail = owner->email;
    }
    entry.people = static_cast<std::uint32_t>(members.size());
    return entry;
}

// Unlike Invite, this carries the board's id and name itself, so an invitation can be shown
// without fetching the board.
std::optional<std::string> MyInvite::read(const Json& value, MyInvite& out) {
    return FieldReader(value, "struct MyInvite")
        .required("id", out.id)
        .required("boardId", out.boardId)
        .required("boardName", out.boardName)
        .optional("invitedByName", out.invitedByName)
        .optional("invitedByEmail", out.invitedByEmail)
        .optional("people", out.people)
        .optional("expiresAt", out.expiresAt)
        .reason();
}

Json MyInvite::to_json() const {
    return Json{{"id", id},
                {"boardId", boardId},
                {"boardName", boardName},
                {"invitedByName", optional_text(invitedByName)},
                {"invitedByEmail", optional_text(invitedByEmail)},
                {"people", people},
                {"expiresAt", optional_text(expiresAt)}};
}

}  // namespace caldrow
