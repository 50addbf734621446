#pragma once
// A saved port forward: the host to tunnel through, its kind, its ports and hosts, and a label.
// Rules live in the host store beside the hosts and go into "hosts.json" as "forwards".

#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"

namespace caldrow {

struct ForwardRule {
    std::string id;
    std::string hostId;
    std::optional<std::string> workspaceId;
    std::string kind;
    // The spec exactly as given, any JSON value, kept as its compact text.
    std::string spec = "null";
    std::optional<std::string> label;
    std::optional<std::int64_t> updatedAt;

    static std::optional<std::string> read(const Json& value, ForwardRule& out);
    // Specs compare as values: key order, or 1 against 1.0, is no change to the rule.
    bool operator==(const ForwardRule& other) const;
};

Json forward_rule_to_json(const ForwardRule& rule);

}  // namespace caldrow
