/*
 * Joins a payload into JSON text and passes it to the virtual methods that deliver it.
 */
#include "core/events.h"

#include <nlohmann/json.hpp>

#include "support/codec.h"

namespace caldrow {

void Emitter::emit(std::string_view event, const Json& payload) {
    // Invalid UTF-8 is replaced, since a strict dump would throw.
    emit_json(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Emitter::emit_json_base64(std::string_view event, std::string head, std::string bytes, std::string_view tail,
                               Pace pace) {
    base64_append(head, bytes);
    head += tail;
    emit_json_paced(event, std::move(head), pace);
}

}  // namespace caldrow
