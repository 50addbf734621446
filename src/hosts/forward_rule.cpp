/*
 * Reads, compares and writes port-forward rules. Between reading and writing, the spec is held as
 * compact JSON text, which is parsed again for output and whenever two differing specs are
 * compared.
 */
#include "hosts/forward_rule.h"

#include <nlohmann/json.hpp>

#include "support/json_or_null.h"
#include "support/json_read.h"
#include "support/pretty_json.h"

namespace caldrow {

std::optional<std::string> ForwardRule::read(const Json& value, ForwardRule& out) {
    Json spec;
    auto reason = FieldReader::object_or_array(value, "struct ForwardRule", 7)
                      .required("id", out.id)
                      .required("hostId", out.hostId)
                      .optional("workspaceId", out.workspaceId)
                      .required("kind", out.kind)
                      .required("spec", spec)
                      .optional("label", out.label)
                      .optional("updatedAt", out.updatedAt)
                      .reason();
    // Converted only after a successful read; on failure out.spec keeps its earlier text.
    if (!reason) out.spec = write_compact(spec);
    return reason;
}

namespace {

// Plain (unordered) JSON compares objects member by member and numbers across their kinds.
bool same_spec(const std::string& a, const std::string& b) {
    // Identical text skips the parsing. Otherwise both sides must be valid JSON, since parse
    // throws on anything else.
    return a == b || nlohmann::json::parse(a) == nlohmann::json::parse(b);
}

}  // namespace

bool ForwardRule::operator==(const ForwardRule& other) const {
    return id == other.id && hostId == other.hostId && workspaceId == other.workspaceId && kind == other.kind &&
           label == other.label && updatedAt == other.updatedAt && same_spec(spec, other.spec);
}

Json forward_rule_to_json(const ForwardRule& rule) {
    Json out = Json::object();
    out["id"] = rule.id;
    out["hostId"] = rule.hostId;
    out["workspaceId"] = json_or_null(rule.workspaceId);
    out["kind"] = rule.kind;
    // Restores the spec as a JSON value, so the output doesn't hold it as a quoted string.
    out["spec"] = Json::parse(rule.spec);
    out["label"] = json_or_null(rule.label);
    // Left out when unset, whereas an unset label is written as null.
    if (rule.updatedAt) out["updatedAt"] = *rule.updatedAt;
    return out;
}

}  // namespace caldrow
