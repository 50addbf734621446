/*
 * Fetches a release manifest and turns it into an Update, or into no offer when its version isn't
 * newer than the running one. check_manifest does the network part and passes the body to
 * read_manifest, which works on text alone apart from asking the system for its platform key. An
 * empty optional means there is nothing to install, while an error means the manifest couldn't be
 * used; callers must keep the two apart.
 */
#include "updates/feed.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "support/http.h"
#include "support/json.h"
#include "support/strict_json.h"
#include "support/text.h"
#include "updates/semver.h"

namespace caldrow {
namespace {

constexpr const char* kInvalidRelease = "Could not fetch a valid release JSON from the remote";

// A field of another type counts as missing.
std::optional<std::string> string_field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string update_platform() {
    struct utsname name {};
    ::uname(&name);
    return std::string("linux-") + name.machine;
}

// The file name goes first, then the slashes it leaves behind: "base/latest.json" and "base//"
// both become "base". update_feed_url adds its own slash and relies on this.
std::string feed_base_from_setting(std::string_view setting) {
    std::string base(trim_unicode(setting));
    if (base.ends_with("/latest.json")) base.resize(base.size() - std::string_view("/latest.json").size());
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::string update_feed_url(const UpdaterSettings& settings, std::string_view file) {
    return settings.feed_base + "/" + std::string(file);
}

Result<std::optional<Update>> read_manifest(const UpdaterSettings& settings, std::string_view text) {
    // Text that doesn't parse becomes null, so it fails the object test below just like a bare
    // array or number.
    const Json manifest = parse_reply(text).value_or(Json());
    if (!manifest.is_object()) return fail(kInvalidRelease);
    auto version = string_field(manifest, "version");
    if (!version) return fail(kInvalidRelease);
    auto offered = parse_semver(*version);
    if (!offered) return fail("invalid value for `version`: " + *version);
    // This comparison comes before the url, signature and platform are read, so a manifest that
    // offers nothing newer isn't faulted for lacking them. If the running version doesn't parse,
    // the comparison is skipped.
    auto running = parse_semver(settings.current_version);
    // Updates never go backwards: an equal or older version is no offer.
    if (running && *offered <= *running) return std::optional<Update>();

    Update update;
    update.version = *version;
    update.current_version = settings.current_version;
    update.notes = string_field(manifest, "notes");
    if (auto date = string_field(manifest, "pub_date")) {
        // A missing date is accepted, but one of the wrong shape rejects the whole manifest. The
        // pattern is static so that it is compiled once.
        static const RE2 rfc3339(R"(\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
        if (!RE2::FullMatch(*date, rfc3339)) return fail("invalid value for `pub_date`: " + *date);
        update.pub_date = date;
    }
    // Once a platforms object exists, url and signature must both come from this machine's entry;
    // there is no falling back to the top-level fields. A manifest without that object is read
    // from its top level.
    const Json* source = &manifest;
    if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        auto entry = platforms->find(update_platform());
        if (entry == platforms->end() || !entry->is_object()) {
            return fail("the platform `" + update_platform() + "` was not found on the response `platforms` object");
        }
        source = &*entry;
    }
    auto url = string_field(*source, "url");
    if (!url) return fail("the `url` field was not set on the updater response");
    auto signature = string_field(*source, "signature");
    if (!signature) return fail("the `signature` field was not set on the updater response");
    update.url = *url;
    update.signature = *signature;
    return std::optional<Update>(std::move(update));
}

Result<std::optional<Update>> check_manifest(const UpdaterSettings& settings, std::string_view file) {
    HttpRequest request;
    request.url = update_feed_url(settings, file);
    request.headers = {{"Accept", "application/json"}};
    auto response = HttpClient(std::chrono::seconds(30), HttpReach::web).send(request);
    // Connection failures and non-2xx replies share one message with unreadable manifests.
    if (!response || response->status < 200 || response->status > 299) return fail(kInvalidRelease);
    return read_manifest(settings, response->body);
}

}  // namespace caldrow
