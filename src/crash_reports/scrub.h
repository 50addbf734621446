#pragma once
// Personal data never leaves in a crash report: home-folder names become "~", e-mail addresses
// "[email]", and the fields that name the user, the machine or a request's contents are dropped.

#include <string>
#include <string_view>

#include "support/json.h"

namespace caldrow {

std::string scrub_text(std::string_view text);
// Strings anywhere inside `value` scrubbed in place; keys and other values kept.
void scrub_json_value(Json& value);
void scrub_breadcrumb(Json& breadcrumb);
// An event made safe to send (the counting of events is the client's).
void scrub_event(Json& event);

}  // namespace caldrow
