/*
 * Rewrites event and breadcrumb JSON in place before the client sends it. scrub_event() drops
 * identifying fields, then goes through the known places for free text, such as messages,
 * exceptions, stack frames, breadcrumbs and extra. The text there ends up in scrub_text(), reached
 * by key through scrub_string_at() or by recursion through scrub_json_value(). A field that is
 * absent or of an unexpected type is passed over instead of failing.
 */
#include "crash_reports/scrub.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

namespace caldrow {
namespace {

// Home folders on this system live under /home; "/Users/" paths arrive from reports made on
// other machines, and both name a person.
const RE2& home_pattern() {
    // Takes one path part after the folder and stops at a slash, space, colon or quote, so what
    // follows is kept: /home/u1/src/a.c:12 becomes ~/src/a.c:12.
    static const RE2 pattern(R"(/(?:Users|home)/[^/\s:'"]+)");
    return pattern;
}

const RE2& email_pattern() {
    static const RE2 pattern(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
    return pattern;
}

void scrub_string_at(Json& object, const char* key) {
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) *it = scrub_text(it->get<std::string>());
}

// The holder is an exception, a thread or the event itself; each may carry a stacktrace of its
// own.
void scrub_frames(Json& holder) {
    if (!holder.is_object()) return;
    auto trace = holder.find("stacktrace");
    if (trace == holder.end() || !trace->is_object()) return;
    auto frames = trace->find("frames");
    if (frames == trace->end() || !frames->is_array()) return;
    for (auto& frame : *frames) {
        if (!frame.is_object()) continue;
        for (const char* key : {"filename", "abs_path", "context_line"}) scrub_string_at(frame, key);
        // These can be lists or nested objects, so they are walked in full instead of being read
        // as one string.
        for (const char* key : {"pre_context", "post_context", "vars"}) {
            if (auto it = frame.find(key); it != frame.end()) scrub_json_value(*it);
        }
    }
}

// Values of a list that Sentry sends either bare or wrapped as {"values": [...]}.
Json* values_of(Json& event, const char* key) {
    // The result points into the event, so it is good only until that list or its parent is
    // replaced or removed.
    auto it = event.find(key);
    if (it == event.end()) return nullptr;
    if (it->is_array()) return &*it;
    if (it->is_object()) {
        auto values = it->find("values");
        if (values != it->end() && values->is_array()) return &*values;
    }
    return nullptr;
}

}  // namespace

std::string scrub_text(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, home_pattern(), "~");
    RE2::GlobalReplace(&out, email_pattern(), "[email]");
    return out;
}

void scrub_json_value(Json& value) {
    if (value.is_string()) {
        value = scrub_text(value.get<std::string>());
    } else if (value.is_array() || value.is_object()) {
        for (auto& element : value) scrub_json_value(element);
    }
}

void scrub_breadcrumb(Json& breadcrumb) {
    scrub_string_at(breadcrumb, "message");
    if (!breadcrumb.is_object()) return;
    if (auto data = breadcrumb.find("data"); data != breadcrumb.end() && data->is_object()) {
        for (auto& value : *data) scrub_json_value(value);
    }
}

void scrub_event(Json& event) {
    if (!event.is_object()) return;
    event.erase("server_name");
    event.erase("user");
    // A message in object form isn't a string and passes this loop unchanged; the check after it
    // takes that form.
    for (const char* key : {"message", "culprit", "transaction"}) scrub_string_at(event, key);
    // "message" may also be the interface form {"formatted": …}.
    if (auto it = event.find("message"); it != event.end() && it->is_object()) scrub_json_value(*it);
    if (auto entry = event.find("logentry"); entry != event.end() && entry->is_object()) {
        scrub_string_at(*entry, "message");
        scrub_string_at(*entry, "formatted");
        if (auto params = entry->find("params"); params != entry->end()) scrub_json_value(*params);
    }
    if (Json* exceptions = values_of(event, "exception")) {
        for (auto& exception : *exceptions) {
            scrub_string_at(exception, "value");
            scrub_frames(exception);
        }
    }
    if (Json* threads = values_of(event, "threads")) {
        for (auto& thread : *threads) scrub_frames(thread);
    }
    scrub_frames(event);
    if (Json* crumbs = values_of(event, "breadcrumbs")) {
        // Crumbs the client stored were scrubbed on arrival; this also covers a list the event
        // brought itself.
        for (auto& crumb : *crumbs) scrub_breadcrumb(crumb);
    }
    if (auto extra = event.find("extra"); extra != event.end() && extra->is_object()) {
        for (auto& value : *extra) scrub_json_value(value);
    }
    if (auto request = event.find("request"); request != event.end() && request->is_object()) {
        // Removed outright, because form data, queries and cookies can hold private values that
        // neither pattern matches. The headers are replaced by an empty object for the same
        // reason.
        request->erase("data");
        request->erase("query_string");
        request->erase("cookies");
        (*request)["headers"] = Json::object();
    }
}

}  // namespace caldrow
