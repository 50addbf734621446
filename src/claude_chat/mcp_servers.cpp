/*
 * Reads and replaces one member of a JSON settings file and leaves the others in place. Reading
 * falls back to an empty object, while writing loads the whole file, swaps the member and writes
 * everything back in one atomic step.
 */
#include "claude_chat/mcp_servers.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "support/json_file.h"
#include "support/pretty_json.h"
#include "support/read_file.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {

Json read_mcp_servers(const fs::path& config_dir) {
    Json root = read_json_value(config_dir / ".claude.json");
    if (root.is_object()) {
        auto it = root.find("mcpServers");
        if (it != root.end() && it->is_object()) return *it;
    }
    return Json::object();
}

Result<void> write_mcp_servers(const fs::path& config_dir, const Json& servers) {
    if (!servers.is_object()) return fail("mcpServers must be a JSON object");
    if (auto made = create_data_folders(config_dir); !made) return made;
    const fs::path file = config_dir / ".claude.json";
    Json root = Json::object();
    // Only a file that does not exist may start from an empty object. After any other read error,
    // writing would replace contents that were never seen, so the error is returned instead.
    auto text = read_file(file);
    if (text) {
        auto parsed = parse_reply(*text);
        if (!parsed) return fail(path_text(file) + " is not valid JSON (" + parsed.error().message + ") — refusing to overwrite it");
        root = std::move(*parsed);
        if (!root.is_object()) return fail("config root is not a JSON object");
    } else if (text.error().os_error != ENOENT) {
        return std::unexpected(text.error());
    }
    root["mcpServers"] = servers;
    return write_file_atomic(file, write_pretty(root), 0600);
}

}  // namespace caldrow
