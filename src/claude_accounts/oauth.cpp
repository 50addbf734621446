/*
 * Answers who is signed in to a configuration folder, through a cache keyed by the config file's
 * path. A call stats the file, answers from the cache if the modification time matches, and
 * otherwise parses the file and stores the outcome. One mutex guards the cache for callers on
 * several threads.
 */
#include "claude_accounts/oauth.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/json_read.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

constexpr std::size_t kMaxConfigBytes = 32 * 1024 * 1024;

struct Cached {
    std::int64_t mtime_ns = 0;
    OauthAccount values;
};

std::mutex cache_mutex;
std::map<std::string, Cached> cache;

struct ConfigHead {
    std::optional<std::string> email;
    std::optional<std::string> organization;
    static Reason read(const Json& v, ConfigHead& out) {
        std::optional<Json> account;
        if (auto reason = FieldReader(v, "struct ConfigHead").optional("oauthAccount", account).reason()) return reason;
        // A config without an account is accepted, with both values left empty.
        if (!account || account->is_null()) return std::nullopt;
        return FieldReader(*account, "struct OauthAccount")
            .optional("emailAddress", out.email)
            .optional("organizationName", out.organization)
            .reason();
    }
};

OauthAccount parse_config(const fs::path& file) {
    auto bytes = read_regular_file(file, kMaxConfigBytes, true);
    if (!bytes) return {};
    auto json = parse_strict(bytes->bytes);
    if (!json) return {};
    auto head = read_record<ConfigHead>(*json);
    if (!head) return {};
    return {trimmed_non_blank(head->email), trimmed_non_blank(head->organization)};
}

}  // namespace

OauthAccount read_oauth_account(const fs::path& config_dir) {
    const fs::path file = config_dir / ".claude.json";
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxConfigBytes) {
        return {};
    }
    // Whole nanoseconds: 2 s and 5 ns give 2000000005, so two writes within one second can still
    // be told apart.
    const std::int64_t mtime = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
    {
        std::lock_guard lock(cache_mutex);
        if (auto it = cache.find(file.string()); it != cache.end() && it->second.mtime_ns == mtime) {
            return it->second.values;
        }
    }
    // Parsed without the lock, so a large file doesn't hold up other callers. A failed parse is
    // cached too, as empty values.
    OauthAccount values = parse_config(file);
    std::lock_guard lock(cache_mutex);
    // The time was taken before the read, so a file rewritten in between with a newer time misses
    // the cache on the next call.
    cache[file.string()] = Cached{mtime, values};
    return values;
}

}  // namespace caldrow
