/*
 * Checks identifiers byte by byte and words the refusal; check_id joins the two.
 */
#include "support/ids.h"

#include "support/text.h"

namespace caldrow {

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (const char c : id) {
        // Spelled-out ranges do not depend on the locale, as isalnum would, and refuse every byte
        // of a non-ASCII UTF-8 character.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_id_sentence(std::string_view kind, std::string_view id) {
    std::string sentence = "invalid ";
    sentence += kind;
    sentence += " id: ";
    // Quoted because a refused id may hold any bytes.
    sentence += debug_quote(id);
    return sentence;
}

Result<std::string> check_id(std::string_view kind, std::string_view id) {
    if (!is_valid_id(id)) return fail(invalid_id_sentence(kind, id));
    return std::string(id);
}

}  // namespace caldrow
