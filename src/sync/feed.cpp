/*
 * Speaks the feed's wire format in both directions and supplies the small helpers that its records
 * need. A push is serialized to JSON and a pull becomes a query; both go through the authorised
 * call, whose reply is read into the response structs. The `read` functions answer nothing on
 * success and a reason in words otherwise. The rest works on local values: times are compared in
 * microseconds, and SSH keys are matched by fingerprint, so that a key can be found under whatever
 * path it has on this computer.
 */
#include "sync/feed.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "auth/authorized_call.h"
#include "core/data_dir.h"
#include "support/codec.h"
#include "support/json_read.h"
#include "support/text.h"
#include "support/timestamp.h"

namespace caldrow {
namespace {

// An optional string member where null and absence both mean none.
Reason read_nullable_text(const Json& object, std::string_view key, std::optional<std::string>& out) {
    auto it = object.find(key);
    // Both cases leave `out` as it was, so a fresh record keeps "none" rather than an empty
    // string.
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return invalid_type(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

ApiResult<PushResp> read_push(const HttpResponse& reply) { return read_api_response<PushResp>(reply); }
ApiResult<ChangesResp> read_changes(const HttpResponse& reply) { return read_api_response<ChangesResp>(reply); }

}  // namespace

std::optional<std::string> PushResp::read(const Json& value, PushResp& out) {
    if (!value.is_object()) return invalid_type(value, "struct PushResp");
    return FieldReader(value, "struct PushResp")
        .optional("cursor", out.cursor)
        .optional("applied", out.applied)
        .optional("conflicted", out.conflicted)
        .reason();
}

std::optional<std::string> RemoteRecord::read(const Json& value, RemoteRecord& out) {
    auto reason = FieldReader(value, "struct RemoteRecord")
                      .required("collection", out.collection)
                      .required("recordId", out.recordId)
                      .optional("revision", out.revision)
                      .optional("deleted", out.deleted)
                      .reason();
    // The nullable members are looked at after the others have passed, and the first reason found
    // is the answer.
    if (reason) return reason;
    if (auto r = read_nullable_text(value, "payload", out.payload)) return r;
    if (auto r = read_nullable_text(value, "updatedByDevice", out.updatedByDevice)) return r;
    return read_nullable_text(value, "clientUpdatedAt", out.clientUpdatedAt);
}

std::optional<std::string> ChangesResp::read(const Json& value, ChangesResp& out) {
    if (!value.is_object()) return invalid_type(value, "struct ChangesResp");
    return FieldReader(value, "struct ChangesResp")
        .optional("changes", out.changes)
        .optional("cursor", out.cursor)
        .optional("hasMore", out.hasMore)
        .reason();
}

std::string push_body_text(const PushBody& body) {
    Json changes = Json::array();
    for (const auto& change : body.changes) {
        Json item = {{"collection", change.collection}, {"recordId", change.recordId}, {"deleted", change.deleted}};
        if (change.payload) item["payload"] = *change.payload;
        item["clientUpdatedAt"] = change.clientUpdatedAt;
        changes.push_back(std::move(item));
    }
    // Text that isn't valid UTF-8 would make a strict dump throw; here the bad bytes become the
    // replacement character and the push still goes out.
    return Json{{"deviceId", body.deviceId}, {"changes", std::move(changes)}}.dump(-1, ' ', false,
                                                                                   Json::error_handler_t::replace);
}

std::string pull_query(std::int64_t cursor) { return fmt::format("since={}&limit={}", cursor, kPullPageSize); }

ApiResult<PushResp> push_changes(AuthState& auth, const PushBody& body) {
    // Built once, outside the lambda, so a second attempt after a token refresh sends the same
    // body.
    const std::string text = push_body_text(body);
    return authorized_call<PushResp>(
        auth, [&] { return json_request("POST", auth.url("/sync/changes"), text); }, read_push);
}

ApiResult<ChangesResp> pull_changes(AuthState& auth, std::int64_t cursor) {
    const std::string url = auth.url("/sync/changes") + "?" + pull_query(cursor);
    return authorized_call<ChangesResp>(
        auth,
        [&] {
            HttpRequest request;
            request.url = url;
            // A page of large task records is far beyond the cap of other replies.
            request.max_body = kPullReplyCap;
            return request;
        },
        read_changes);
}

// Collection "hosts" and id "a1" give "hosts/a1". The sync pass cuts the id back out by the length
// of the collection and slash, so the two must change together.
std::string record_key(std::string_view collection, std::string_view id) {
    std::string key(collection);
    key += '/';
    key += id;
    return key;
}

bool is_record_id(std::string_view id, std::size_t max) {
    if (id.empty() || id.size() > max) return false;
    // The ranges are spelled out because isalnum depends on the locale and mishandles negative
    // char values.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::optional<std::int64_t> parse_timestamp(std::string_view text) { return parse_sync_time(text); }

std::optional<std::int64_t> parse_client_time(std::string_view text) {
    // Only the forms without an offset: a zone suffix makes the text no time at all here.
    const auto t = text.rfind('T');
    if (t == std::string_view::npos) return std::nullopt;
    // The search starts at the "T" so that the hyphens of the date aren't taken for an offset:
    // "T10:00:00+02:00" is refused, "T10:00:00" goes on to the parser.
    const std::string_view clock = text.substr(t);
    if (clock.find_first_of("Zz+-") != std::string_view::npos) return std::nullopt;
    return parse_sync_time(text);
}

std::string now_sync_time() { return format_sync_time(now_millis() * 1000); }

std::string format_millis(std::int64_t millis) {
    // Years 0000-9999 only.
    constexpr std::int64_t kMin = -62167219200000;
    constexpr std::int64_t kMax = 253402300799999;
    // The range check also keeps the multiplication by 1000 below far from overflowing 64 bits.
    if (millis < kMin || millis > kMax) return now_sync_time();
    return format_sync_time(millis * 1000);
}

bool millis_after(std::optional<std::int64_t> millis, std::optional<std::int64_t> micros) {
    if (!millis) return false;
    // These are the bounds of format_millis: a time outside them counts as not later, and the
    // product below can't overflow.
    if (*millis < -62167219200000 || *millis > 253402300799999) return false;
    if (!micros) return true;
    // 5 ms against 5000 µs is a tie and answers false; against 4999 µs it answers true.
    return *millis * 1000 > *micros;
}

std::optional<std::string> public_key_fingerprint(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // Two words are enough: the key type and its data. A trailing comment is left unread, and a
    // line that begins with options fails the type check below.
    while (at < text.size() && words.size() < 2) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        const std::size_t start = at;
        while (at < text.size() && !(text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    if (words.size() < 2) return std::nullopt;
    const auto type = words[0];
    if (!type.starts_with("ssh-") && !type.starts_with("ecdsa-") && !type.starts_with("sk-")) return std::nullopt;
    auto data = base64_decode(words[1]);
    if (!data) return std::nullopt;
    const auto digest = sha256(*data);
    // OpenSSH prints fingerprints without base64 padding. The 32 digest bytes encode to 44
    // characters ending in one "=", which leaves 43 after the prefix.
    std::string encoded = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

std::optional<std::string> fingerprint_of_key(std::string_view path) {
    std::string file(trim_unicode(path));
    if (file.starts_with("~/")) {
        const auto home = home_dir();
        // The "~/" is cut off first, so "~/.ssh/id" becomes ".ssh/id" under the home folder.
        // Without a known home folder the path stays as written.
        if (!home.empty()) file = path_text(home / file.substr(2));
    }
    // The public half alone is opened, so this works for a private key locked with a passphrase.
    std::ifstream in(file + ".pub", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return public_key_fingerprint(trim_unicode(text));
}

std::optional<std::string> key_for_fingerprint(const KeyDirectory& keys, std::string_view fingerprint) {
    for (const auto& [print, path] : keys) {
        // The first match wins: a key present in two folders answers with the path from the
        // earlier root.
        if (print == fingerprint) return path;
    }
    return std::nullopt;
}

KeyDirectory build_key_directory(const std::vector<std::filesystem::path>& roots) {
    namespace fs = std::filesystem;
    KeyDirectory keys;
    for (const auto& root : roots) {
        std::vector<fs::path> publics;
        std::error_code ec;
        // A root that can't be opened sets `ec` and contributes no keys; an error part way ends
        // the walk but keeps the files found so far.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".pub") publics.push_back(it->path());
        }
        // Directory order is unspecified. Sorting makes the order of the pairs, and so the match
        // picked among equal fingerprints, repeatable.
        std::sort(publics.begin(), publics.end());
        for (const auto& pub : publics) {
            fs::path private_key = pub;
            // Drops just the last extension: "work.key.pub" becomes "work.key", and
            // fingerprint_of_key adds ".pub" again to read it.
            private_key.replace_extension();
            auto print = fingerprint_of_key(path_text(private_key));
            std::error_code exists_ec;
            // A public key whose private half isn't beside it is left out, since the directory
            // exists to answer private key paths.
            if (print && fs::is_regular_file(private_key, exists_ec)) keys.emplace_back(*print, path_text(private_key));
        }
    }
    return keys;
}

}  // namespace caldrow
