#include "core/events.h"

#include <nlohmann/json.hpp>

namespace caldrow {

void Emitter::emit(std::string_view event, const Json& payload) {
    emit_json(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace caldrow
