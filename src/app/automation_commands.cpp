#include "app/automation_commands.h"

#include <glib.h>

#include <string>
#include <thread>

#include "core/command.h"

namespace caldrow {
namespace {

Result<Json> automation_echo(Json value) { return value; }

Result<void> automation_emit(Emitter& events, std::string event, std::uint32_t count, std::uint32_t bytes) {
    if (event.empty()) return fail("automation_emit needs an event name");
    std::thread([&events, event = std::move(event), count, bytes] {
        std::string raw(bytes, '\0');
        for (std::uint32_t i = 0; i < bytes; ++i) raw[i] = static_cast<char>(i * 31 + 7);
        // The payload is written out as the terminal's reader writes its own (Base64 needs no
        // escaping): a JSON writer escaping every character would be the slowest part of the path
        // this command exists to measure.
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
        const std::string tail = std::string(",\"data\":\"") + encoded + "\"}";
        g_free(encoded);
        for (std::uint32_t seq = 0; seq < count; ++seq) {
            events.emit_json(event, "{\"id\":\"automation\",\"seq\":" + std::to_string(seq) + tail);
        }
    }).detach();
    return {};
}

}  // namespace

void register_automation_commands(Dispatcher& dispatcher) {
    sync_command(dispatcher, "automation_echo", {"value"}, automation_echo);
    sync_command(dispatcher, "automation_emit", {"event", "count", "bytes"}, automation_emit);
}

}  // namespace caldrow
