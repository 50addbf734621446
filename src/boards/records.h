#pragma once
// The team board records of the account service, as read from its replies and handed to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace caldrow {

struct TeamBoard;

struct Person {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::string role;
    bool you = false;

    static std::optional<std::string> read(const Json& value, Person& out);
    Json to_json() const;
};

struct Invite {
    std::string id;
    std::string email;
    std::optional<std::string> expiresAt;

    static std::optional<std::string> read(const Json& value, Invite& out);
    Json to_json() const;
};

struct Board {
    std::string id;
    std::string name;
    std::string role;
    std::optional<Person> owner;
    std::vector<Person> members;
    std::vector<Invite> invites;

    static std::optional<std::string> read(const Json& value, Board& out);
    Json to_json() const;
    // The task-sync entry of this board (its revision is assigned when stored).
    TeamBoard team_entry() const;
};

struct MyInvite {
    std::string id;
    std::string boardId;
    std::string boardName;
    std::optional<std::string> invitedByName;
    std::optional<std::string> invitedByEmail;
    std::uint32_t people = 0;
    std::optional<std::string> expiresAt;

    static std::optional<std::string> read(const Json& value, MyInvite& out);
    Json to_json() const;
};

}  // namespace caldrow
