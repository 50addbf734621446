/*
 * Turns an OpenSSH client config into a JSON list of hosts, and removes a saved host's keys from
 * known_hosts by running ssh-keygen. parse_ssh_config builds one entry at a time and writes it out
 * when the next Host line or the end of the text is reached. Forgetting a key starts in
 * ssh_forget_host_key, which checks the host and its name before offloading the work to
 * forget_host_key. That one gathers the names the key may be filed under, looks each up, and only
 * then removes those found.
 */
#include "ssh/known_hosts.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include "core/command.h"
#include "core/data_dir.h"
#include "hosts/ssh_args.h"
#include "hosts/ssh_resolve.h"
#include "hosts/store.h"
#include "remote_sftp/session.h"
#include "ssh/runs.h"
#include "support/ascii_case.h"
#include "support/read_file.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr std::chrono::seconds kKnownHostsToolLimit{20};

// Splits at the first white space: the word before it and the trimmed rest; no rest when the
// text holds no white space.
std::pair<std::string_view, std::optional<std::string_view>> split_keyword(std::string_view line) {
    auto at = line.find_first_of(" \t\v\f\r");
    if (at == std::string_view::npos) return {line, std::nullopt};
    return {line.substr(0, at), trim_unicode(line.substr(at))};
}

struct ConfigEntry {
    std::string alias, hostname, username;
    std::uint16_t port = 22;
    std::optional<std::string> identityFile, jumpHost;
};

Result<Json> ssh_config_import() {
    auto home = home_dir();
    if (home.empty()) return Json::array();
    auto path = home / ".ssh" / "config";
    std::error_code ec;
    // A missing config is an ordinary state, so it gives an empty list, not an error.
    if (!std::filesystem::exists(path, ec)) return Json::array();
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    return parse_ssh_config(*text);
}

// Fails only when run_child_capped does. A non-zero exit code comes back as a result, since after
// -F it can just mean that the name has no entry; callers must look at exit_code.
Result<CappedOutput> run_keygen(const std::string& flag, const std::string& argument) {
    ChildCommand command;
    command.program = "/usr/bin/ssh-keygen";
    command.args = {"-f", known_hosts_file().string(), flag, argument};
    auto run = run_child_capped(command, {}, kKnownHostsToolLimit, kStderrCap);
    if (!run) return fail("ssh-keygen failed: " + run.error().message);
    return run;
}

Result<void> forget_host_key(const Host& host) {
    auto resolved = resolve_ssh_target(host);
    std::vector<std::string> candidates;
    auto add = [&](const std::string& pattern) {
        if (std::find(candidates.begin(), candidates.end(), pattern) == candidates.end()) candidates.push_back(pattern);
    };
    // Only the saved port's entry: keys of other services on the same name stay.
    add(*known_hosts_pattern(host.hostname, host.port));
    if (resolved.hostname)
        if (auto p = known_hosts_pattern(*resolved.hostname, resolved.port.value_or(host.port))) add(*p);
    // ssh records an aliased key under the bare alias, whatever the port, so 22 is passed to keep
    // the brackets off.
    if (resolved.hostKeyAlias)
        if (auto p = known_hosts_pattern(*resolved.hostKeyAlias, 22)) add(*p);

    // Every lookup is done before the first removal, so a lookup that fails leaves known_hosts as
    // it was.
    std::vector<std::string> present;
    for (const auto& candidate : candidates) {
        auto run = run_keygen("-F", candidate);
        if (!run) return std::unexpected(run.error());
        if (run->exit_code == 0 && !run->stdout_text.empty()) present.push_back(candidate);
    }
    if (present.empty()) {
        std::string list;
        for (const auto& c : candidates) list += (list.empty() ? "" : ", ") + c;
        return fail("Nothing to forget: ~/.ssh/known_hosts has no key for " + list + ".");
    }
    const auto file = known_hosts_file();
    const auto backup = file.string() + ".caldrow-orig";
    bool copied = false;
    std::error_code ec;
    // ssh-keygen -R saves the file it replaces as known_hosts.old on each run. With two patterns
    // the second run would overwrite that with a file already lacking the first key, so the
    // untouched file is copied aside first.
    if (present.size() > 1) {
        std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return fail("couldn't back up known_hosts: " + ec.message());
        copied = true;
    }
    for (const auto& pattern : present) {
        auto run = run_keygen("-R", pattern);
        if (!run) return std::unexpected(run.error());
        if (run->exit_code != 0) {
            if (copied) std::filesystem::remove(backup, ec);
            return fail(last_nonempty_line(run->stderr_text).value_or("ssh-keygen -R failed"));
        }
    }
    // Puts the untouched copy over the .old left by the last removal. The keys are gone by now, so
    // the result doesn't depend on this rename.
    if (copied) std::filesystem::rename(backup, file.string() + ".old", ec);
    return {};
}

Result<void> ssh_forget_host_key(HostStore& store, std::string hostId) {
    // Only known_hosts is touched here: the host needn't be one ssh could connect to.
    auto host = host_store_get(store, hostId);
    if (!host) return fail("unknown host: " + hostId);
    if (auto pattern = known_hosts_pattern(host->hostname, host->port); !pattern) return pass_error(pattern);
    if (known_hosts_file().empty()) return fail("Nothing to forget: there's no home folder.");
    return offload([h = *host]() -> Result<void> { return forget_host_key(h); });
}

}  // namespace

Json parse_ssh_config(std::string_view text) {
    Json out = Json::array();
    std::optional<ConfigEntry> current;
    // Writes out the open entry, if there is one, and closes it. A block without a HostName gets
    // its alias, as ssh itself then connects to the name given.
    auto finish = [&] {
        if (!current) return;
        if (trim_unicode(current->hostname).empty()) current->hostname = current->alias;
        if (!current->alias.empty())
            out.push_back({{"label", current->alias},
                           {"hostname", current->hostname},
                           {"port", current->port},
                           {"username", current->username},
                           {"identityFile", current->identityFile ? Json(*current->identityFile) : Json(nullptr)},
                           {"jumpHost", current->jumpHost ? Json(*current->jumpHost) : Json(nullptr)}});
        current.reset();
    };
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_unicode(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        auto [keyword_text, after] = split_keyword(line);
        if (!after) continue;
        std::string keyword = ascii_lower(keyword_text);
        // Takes the "Port = 22" form too: the rest is "= 22", and with the sign dropped and the
        // space trimmed the value is "22".
        std::string_view rest = *after;
        while (rest.starts_with('=')) rest.remove_prefix(1);
        std::string value(trim_unicode(rest));
        if (keyword == "host") {
            finish();
            std::string_view patterns = value;
            // The first pattern without a wildcard names the entry: "Host *.lan web db" gives web.
            // When all have wildcards, as in "Host *", current stays empty and the block's
            // settings are skipped below.
            while (!patterns.empty()) {
                auto [pattern, more] = split_keyword(patterns);
                if (!pattern.empty() && pattern.find_first_of("*?") == std::string_view::npos) {
                    current = ConfigEntry{std::string(pattern), "", "", 22, std::nullopt, std::nullopt};
                    break;
                }
                patterns = more.value_or(std::string_view());
            }
            continue;
        }
        if (!current) continue;
        if (keyword == "hostname") current->hostname = value;
        else if (keyword == "user") current->username = value;
        else if (keyword == "port") {
            if (auto port = read_port(value)) current->port = *port;
        } else if (keyword == "identityfile") current->identityFile = value;
        else if (keyword == "proxyjump") current->jumpHost = value;
    }
    finish();
    return out;
}

Result<std::string> known_hosts_pattern(std::string_view name, std::uint16_t port) {
    std::string trimmed(trim_unicode(name));
    // ssh-keygen could read a leading '-' as an option, and a comma separates names within a
    // known_hosts line, so neither is let into a pattern.
    bool bad = trimmed.empty() || trimmed.starts_with('-') || trimmed.find(',') != std::string::npos;
    for (std::size_t i = 0; !bad && i < trimmed.size(); ++i) {
        auto c = static_cast<unsigned char>(trimmed[i]);
        if (c < 0x20 || c == 0x7f || c == ' ') bad = true;
        // In UTF-8, 0xc2 followed by 0x80 to 0xa0 is U+0080 to U+00A0: the C1 control characters
        // and the no-break space, which the single-byte test above can't see.
        if (c == 0xc2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(trimmed[i + 1]) <= 0xa0)
            bad = true;
    }
    if (!bad && collapse_whitespace(trimmed) != trimmed) bad = true;
    if (bad) return fail("not a hostname: " + trimmed);
    if (port != 22 && port != 0) return "[" + trimmed + "]:" + std::to_string(port);
    return trimmed;
}

void register_known_hosts_commands(Dispatcher& dispatcher) {
    async_command(dispatcher, "ssh_config_import", {}, ssh_config_import);
    async_command(dispatcher, "ssh_forget_host_key", {"hostId"}, ssh_forget_host_key);
}

}  // namespace caldrow
