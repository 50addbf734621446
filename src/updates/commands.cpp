/*
 * Answers the page's update commands: a check fetches the manifests and remembers the offer, and
 * an install downloads and applies exactly that offer. The two meet only in the PendingUpdate,
 * whose mutex guards the remembered offer and is released before any download starts. An install
 * therefore needs a check that found something first, and uses the offer up even if it then fails.
 * The archive is collected in memory, with progress events along the way, and handed whole to
 * install_release.
 */
#include "updates/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/core.h>

#include "core/command.h"
#include "support/ascii_case.h"
#include "support/http.h"
#include "support/text.h"
#include "updates/feed.h"
#include "updates/install.h"
#include "updates/pending_update.h"
#include "updates/semver.h"

namespace caldrow {
namespace {

// The roles callback may be unset, and calling an empty std::function would throw; without it
// nobody counts as admin.
bool is_admin(const UpdaterSettings& settings) {
    if (!settings.account_roles) return false;
    for (const auto& role : settings.account_roles()) {
        if (ascii_iequals(role, "admin")) return true;
    }
    return false;
}

// A version with a pre-release part is a beta: 1.5.0-beta.1 is, 1.5.0 isn't. Text that doesn't
// parse counts as not beta.
bool is_beta(const Update& update) {
    auto version = parse_semver(update.version);
    return version && !version->pre.empty();
}

// Of two offers, the beta one only when it is strictly newer.
std::optional<Update> choose(std::optional<Update> stable, std::optional<Update> beta) {
    // With one offer missing the other wins; with both missing the result is empty.
    if (!stable || !beta) return stable ? stable : beta;
    auto stable_version = parse_semver(stable->version);
    auto beta_version = parse_semver(beta->version);
    // By SemVer order a pre-release comes before its release, so stable 1.5.0 beats 1.5.0-beta.2,
    // while 1.6.0-beta.1 beats stable 1.5.0. A tie goes to stable.
    if (beta_version && (!stable_version || *beta_version > *stable_version)) return beta;
    return stable;
}

// "30 seconds", "1 minute".
std::string duration_text(std::chrono::milliseconds span) {
    // Whole minutes are named as such, anything else in seconds: 120 s gives "2 minutes", 90 s
    // gives "90 seconds". Fractions of a second are cut off.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    if (seconds >= 60 && seconds % 60 == 0) {
        return fmt::format("{} minute{}", seconds / 60, seconds == 60 ? "" : "s");
    }
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

Result<Json> update_check(PendingUpdate& pending, std::string channel) {
    if (channel != "stable" && channel != "beta") return fail("unknown update channel: " + channel);
    const UpdaterSettings& settings = pending.settings;
    if (settings.feed_base.empty()) return fail("This build of Caldrow doesn't update itself.");

    auto stable = check_manifest(settings, "latest.json");
    std::optional<Update> chosen;
    // Anyone else who asks for beta gets the stable feed without an error.
    if (channel == "beta" && is_admin(settings)) {
        auto beta = check_manifest(settings, "beta.json");
        // One feed may fail as long as the other answered; when both fail, the stable feed's error
        // is reported.
        if (!stable && !beta) return std::unexpected(stable.error());
        chosen = choose(stable ? *stable : std::nullopt, beta ? *beta : std::nullopt);
    } else {
        if (!stable) return std::unexpected(stable.error());
        chosen = *stable;
    }
    {
        // An empty result is stored too, so an offer from an earlier check is cleared. A check
        // that failed has already returned and leaves the earlier offer in place.
        std::lock_guard lock(pending.mutex);
        pending.update = chosen;
    }
    if (!chosen) return Json();
    Json notes;
    if (chosen->notes && !trim_unicode(*chosen->notes).empty()) notes = *chosen->notes;
    return Json{{"version", chosen->version},
                {"currentVersion", chosen->current_version},
                {"notes", notes},
                {"beta", is_beta(*chosen)}};
}

Result<void> update_install(PendingUpdate& pending, Emitter& events) {
    std::optional<Update> update;
    {
        std::lock_guard lock(pending.mutex);
        // Swapping takes the offer out under the lock, so of two installs started together only
        // one gets it.
        update.swap(pending.update);
    }
    if (!update) return fail("no update to install — check again");

    const UpdaterSettings& settings = pending.settings;
    std::string archive;
    std::uint64_t downloaded = 0;
    bool too_large = false;
    Json total;
    HttpRequest request;
    request.url = update->url;
    StreamHandlers handlers;
    // An error page is not the archive: its status ends the download before any progress.
    handlers.on_head = [&](const HttpHead& head) {
        // Without an announced length, total stays null in the progress events.
        if (head.length) total = *head.length;
        too_large = head.length && *head.length > settings.download_cap;
        return !too_large && head.status >= 200 && head.status <= 299;
    };
    handlers.on_body = [&](std::string_view chunk) {
        // Tested before appending, so the collected archive never grows past the cap even when no
        // length was announced.
        if (downloaded + chunk.size() > settings.download_cap) {
            too_large = true;
            return false;
        }
        archive.append(chunk);
        downloaded += chunk.size();
        events.emit("update-progress", Json{{"downloaded", downloaded}, {"total", total}});
        return true;
    };
    request.stall_timeout = settings.download_stall;
    request.timeout = settings.download_limit;
    auto status = HttpClient(std::chrono::seconds(30), HttpReach::web).stream(request, handlers);
    // Which limit ended it comes from the transfer itself: curl's own clock may end the overall
    // limit a moment before ours reads it as passed.
    if (!status && status.error().stalled) {
        return fail(fmt::format("The update download stalled: nothing arrived for {}. Check again to retry.",
                                duration_text(settings.download_stall)));
    }
    if (!status && status.error().timed_out) {
        return fail(fmt::format("The update took longer than {} to download, so it was stopped. Check again to retry.",
                                duration_text(settings.download_limit)));
    }
    // Asked before the general error, so that a stop made by the handlers above is reported with
    // its real reason.
    if (too_large) {
        // Shifting by 20 turns bytes into MB: 512 << 20 reads as 512. A cap below 1 MB would read
        // as 0, hence the minimum of 1.
        return fail(fmt::format("The update is larger than {} MB, so it wasn't downloaded.",
                                std::max<std::uint64_t>(1, settings.download_cap >> 20)));
    }
    if (!status) return fail(status.error().description);
    if (*status < 200 || *status > 299) {
        return fail(fmt::format("Download request failed with status: {} {}", *status, http_reason(*status)));
    }
    return install_release(archive, update->signature, settings.public_key, update->version, settings.install_path);
}

Result<Json> update_feed_status(PendingUpdate& pending) {
    return Json{{"configured", !pending.settings.feed_base.empty()}};
}

}  // namespace

void register_update_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "update_check", {"channel"}, update_check);
    async_command(dispatcher, "update_install", {}, update_install);
    sync_command(dispatcher, "update_feed_status", {}, update_feed_status);
}

}  // namespace caldrow
