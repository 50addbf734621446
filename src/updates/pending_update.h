#pragma once
// The updater's managed state: where releases come from (set once at start-up from the build's
// settings) and the update found by the last check, which an install takes out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace caldrow {

struct UpdaterSettings {
    std::string feed_base;  // ends in "/caldrow-dl"; empty when this build has no release feed
    std::string public_key;  // Base64 of the two-line minisign public key
    std::string current_version = CALDROW_VERSION;
    std::filesystem::path install_path;  // the executable an install replaces
    // The signed-in account's roles; none while no account is signed in.
    std::function<std::vector<std::string>()> account_roles;
    // A download ends when nothing arrives for `download_stall`, or when it has taken
    // `download_limit`, so a stalled server never leaves an install waiting for ever.
    std::chrono::seconds download_stall = std::chrono::seconds(30);
    std::chrono::milliseconds download_limit = std::chrono::minutes(30);
    // A larger archive, announced by Content-Length or as it arrives, is not taken: the
    // download is held in memory until its signature is checked.
    std::uint64_t download_cap = 512ull << 20;
};

struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

struct PendingUpdate {
    UpdaterSettings settings;
    std::mutex mutex;
    std::optional<Update> update;
};

}  // namespace caldrow
