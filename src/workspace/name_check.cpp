/*
 * Vets workspace names: a new name is trimmed first, so blank text counts as empty and the control
 * character check sees just the part that is kept.
 */
#include "workspace/name_check.h"

#include "support/text.h"

namespace caldrow {

Result<void> check_workspace_name(std::string_view name) {
    if (has_control_character(name)) return fail(std::string(kNameControlRefusal));
    return {};
}

Result<std::string> workspace_new_name(std::string_view given) {
    const std::string_view name = trim_unicode(given);
    if (name.empty()) return fail("Name cannot be empty");
    if (auto ok = check_workspace_name(name); !ok) return std::unexpected(ok.error());
    return std::string(name);
}

}  // namespace caldrow
