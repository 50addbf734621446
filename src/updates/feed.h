#pragma once
// Reading the release feed: the manifests, the choice between stable and beta offers.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "updates/pending_update.h"

namespace caldrow {

// The manifest address of `file` ("latest.json", "beta.json") under the feed base.
std::string update_feed_url(const UpdaterSettings& settings, std::string_view file);

// The feed base from the build setting, which may name the stable manifest itself.
std::string feed_base_from_setting(std::string_view setting);

// Fetches one manifest; an update only when its version is newer than the running one.
Result<std::optional<Update>> check_manifest(const UpdaterSettings& settings, std::string_view file);

// Reads a manifest's text (the part of check_manifest after the fetch).
Result<std::optional<Update>> read_manifest(const UpdaterSettings& settings, std::string_view text);

// The platform key of manifests for this machine, e.g. "linux-x86_64".
std::string update_platform();

}  // namespace caldrow
