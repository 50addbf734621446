/*
 * Turns the status file of a workspace into a flat JSON reply. available_status_reading checks the
 * id, picks the folder and reads the file; status_reading parses the bytes into a StatusJson and
 * copies its fields out, writing null for optional figures that are absent. The single read
 * replaces a missing reading with the unavailable reply, while the read of many leaves that
 * workspace out. Nothing is cached here, so a call reads the file again.
 */
#include "claude_status/status_read.h"

#include "claude_shared/config_dirs.h"
#include "claude_shared/saved_accounts.h"
#include <nlohmann/json.hpp>

#include "support/ids.h"
#include "support/json_read.h"
#include "support/read_file.h"
#include "support/strict_json.h"

namespace caldrow {
namespace {

// The status line is a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxStatusBytes = 1024 * 1024;

// Either figure may be absent on its own; put_window then writes null for that one and keeps the
// other.
struct Window {
    std::optional<double> used;
    std::optional<std::int64_t> resets_at;
    static Reason read(const Json& v, Window& out) {
        return FieldReader(v, "struct RateLimitWindow")
            .optional("used_percentage", out.used)
            .optional("resets_at", out.resets_at)
            .reason();
    }
};

struct RateLimits {
    std::optional<Window> five_hour, seven_day, seven_day_opus, seven_day_sonnet;
    static Reason read(const Json& v, RateLimits& out) {
        return FieldReader(v, "struct RateLimits")
            .optional("five_hour", out.five_hour)
            .optional("seven_day", out.seven_day)
            .optional("seven_day_opus", out.seven_day_opus)
            .optional("seven_day_sonnet", out.seven_day_sonnet)
            .reason();
    }
};

struct ContextWindow {
    std::optional<double> used, remaining;
    static Reason read(const Json& v, ContextWindow& out) {
        return FieldReader(v, "struct ContextWindow")
            .optional("used_percentage", out.used)
            .optional("remaining_percentage", out.remaining)
            .reason();
    }
};

// The record as read from the file; model stays raw JSON because model_name sorts out its shape
// later. If reading the record fails, status_reading reports the whole file as unavailable rather
// than keeping the fields already read.
struct StatusJson {
    std::optional<RateLimits> rate_limits;
    Json model;
    std::optional<std::string> session_id, version;
    std::optional<bool> exceeds_200k;
    std::optional<ContextWindow> context;
    static Reason read(const Json& v, StatusJson& out) {
        return FieldReader(v, "struct StatusJson")
            .optional("rate_limits", out.rate_limits)
            .optional("model", out.model)
            .optional("session_id", out.session_id)
            .optional("version", out.version)
            .optional("exceeds_200k_tokens", out.exceeds_200k)
            .optional("context_window", out.context)
            .reason();
    }
};

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A display_name that is present but not a string gives null without trying id; only a missing
// display_name falls back. So an object with just the id m1 gives m1, while a display_name of 5
// beside that id gives null.
Json model_name(const Json& model) {
    if (!model.is_object()) return nullptr;
    if (auto it = model.find("display_name"); it != model.end()) return it->is_string() ? *it : Json(nullptr);
    if (auto it = model.find("id"); it != model.end() && it->is_string()) return *it;
    return nullptr;
}

// Writes two keys per window: five_hour becomes five_hour_pct and five_hour_resets_at. Both are
// written even when limits or the window is absent, so the reply keeps its shape.
void put_window(Json& out, const char* name, const std::optional<RateLimits>& limits,
                std::optional<Window> RateLimits::*member) {
    std::optional<Window> window = limits ? (*limits).*member : std::nullopt;
    out[std::string(name) + "_pct"] = window ? or_null(window->used) : Json(nullptr);
    out[std::string(name) + "_resets_at"] = window ? or_null(window->resets_at) : Json(nullptr);
}

// The reading of a workspace whose status file holds a status record; none otherwise.
std::optional<Json> available_status_reading(const std::string& workspace_id) {
    // The id is used below to find a folder, so an invalid one stops here.
    if (!is_valid_id(workspace_id)) return std::nullopt;
    auto dir = assigned_account_dir(workspace_id).value_or(workspace_claude_dir(workspace_id));
    // Without following a link and without blocking: a FIFO here must not freeze the main thread.
    auto file = read_regular_file(dir / "caldrow-status.json", kMaxStatusBytes, false);
    if (!file) return std::nullopt;
    auto reading = status_reading(file->bytes, file->mtime_sec);
    if (!reading["available"].get<bool>()) return std::nullopt;
    return reading;
}

}  // namespace

Json claude_status_read(std::string workspace_id) {
    auto reading = available_status_reading(workspace_id);
    return reading ? std::move(*reading) : unavailable_status_reading();
}

Json claude_status_read_all(const std::vector<std::string>& workspace_ids) {
    Json out = Json::object();
    for (const auto& id : workspace_ids) {
        // A repeated id is read again and an available reading overwrites the earlier one, so the
        // result still has one key for it.
        if (auto reading = available_status_reading(id)) out[id] = std::move(*reading);
    }
    return out;
}

// Empty bytes are not valid JSON, so status_reading takes its unavailable path and this reply has
// the same keys as a real one.
Json unavailable_status_reading() { return status_reading("", std::nullopt); }

Json status_reading(std::string_view bytes, std::optional<std::int64_t> mtime_sec) {
    std::optional<StatusJson> status;
    if (auto json = parse_strict(bytes)) {
        if (auto record = read_record<StatusJson>(*json)) status = std::move(*record);
    }
    Json out;
    out["available"] = status.has_value();
    // A time before 1970 is negative and is reported as null, as is a missing one.
    out["last_updated_at"] = status && mtime_sec && *mtime_sec >= 0 ? Json(*mtime_sec) : Json(nullptr);
    out["model_name"] = status ? model_name(status->model) : Json(nullptr);
    out["session_id"] = status ? or_null(status->session_id) : Json(nullptr);
    out["version"] = status ? or_null(status->version) : Json(nullptr);
    // Unlike the optional figures this is never null: an absent flag or record reads as false.
    out["exceeds_200k_tokens"] = status && status->exceeds_200k.value_or(false);
    const std::optional<ContextWindow> context = status ? status->context : std::nullopt;
    out["context_used_pct"] = context ? or_null(context->used) : Json(nullptr);
    out["context_remaining_pct"] = context ? or_null(context->remaining) : Json(nullptr);
    const std::optional<RateLimits> limits = status ? status->rate_limits : std::nullopt;
    put_window(out, "five_hour", limits, &RateLimits::five_hour);
    put_window(out, "seven_day", limits, &RateLimits::seven_day);
    put_window(out, "seven_day_opus", limits, &RateLimits::seven_day_opus);
    put_window(out, "seven_day_sonnet", limits, &RateLimits::seven_day_sonnet);
    return out;
}

}  // namespace caldrow
