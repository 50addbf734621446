/*
 * Builds one list of distinct commands from the zsh and bash history files of several home
 * folders. Each file is read whole, split into (time, command) pairs by the parser for its shell
 * and cut to its last entries. The pairs then meet in one table keyed by command text, where the
 * newest use wins, and the sorted table is cut to the answer's limit. zsh's byte escaping is
 * undone before the text is treated as UTF-8, because the escape splits multi-byte characters.
 */
#include "pty/shell_history.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace caldrow {
namespace {

constexpr std::size_t kEntriesPerFile = 500;
// Measured after trimming; a longer command is left out whole, not shortened.
constexpr std::size_t kMaxCommandBytes = 500;
constexpr std::size_t kMaxAnswered = 3000;
constexpr unsigned char kZshMeta = 0x83;

// Lines at LF with a CR before the LF removed; a final LF ends the last line rather than
// starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Only a CR that an LF follows is dropped; one at the very end of the text stays in the
        // line.
        if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    text = trim_unicode(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12a", an empty text and a value too large for 64 bits
    // all give nothing.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

void to_json(Json& out, const HistoryEntry& entry) {
    out = Json::object();
    out["command"] = entry.command;
    out["workspaceId"] = entry.workspaceId;
    out["ts"] = entry.ts;
}

std::string unmetafy_zsh(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pair 0x83 0xA3 becomes the single byte 0x83 (0xA3 XOR 0x20). A 0x83 that ends the
        // input has no partner and is kept as it is.
        if (static_cast<unsigned char>(bytes[i]) == kZshMeta && i + 1 < bytes.size()) {
            out += static_cast<char>(static_cast<unsigned char>(bytes[++i]) ^ 0x20);
        } else {
            out += bytes[i];
        }
    }
    return out;
}

HistoryLines parse_zsh_history(std::string_view text) {
    HistoryLines out;
    // Decided once, from the start of the text: without the ": " head every line is a command of
    // its own with time 0.
    const bool extended = text.starts_with(": ");
    for (std::string_view line : split_lines(text)) {
        if (!extended) {
            out.emplace_back(0, std::string(line));
            continue;
        }
        const auto semicolon = line.find(';', 2);
        if (line.starts_with(": ") && semicolon != std::string_view::npos) {
            // ": 1700000000:5;make a; make b" gives time 1700000000 and "make a; make b": only the
            // first semicolon separates, and the part after the stamp's colon is ignored.
            std::string_view stamp = line.substr(2, semicolon - 2);
            stamp = stamp.substr(0, stamp.find(':'));
            out.emplace_back(parse_i64(stamp).value_or(0), std::string(line.substr(semicolon + 1)));
        } else if (!out.empty()) {
            // A line without a head continues the command above it, so a multi-line command stays
            // one entry.
            out.back().second += '\n';
            out.back().second += line;
        }
    }
    return out;
}

HistoryLines parse_bash_history(std::string_view text) {
    HistoryLines out;
    std::int64_t pending = 0;  // bash's time comment for the next line; 0 when there is none
    for (std::string_view line : split_lines(text)) {
        if (line.starts_with('#')) {
            // "#1700000000" sets the time of the next line, while "# a note" is no number and is
            // kept as a command.
            if (auto stamp = parse_i64(line.substr(1))) {
                pending = *stamp;
                continue;
            }
        }
        out.emplace_back(pending, std::string(line));
        pending = 0;
    }
    return out;
}

std::vector<HistoryEntry> read_shell_history(const std::vector<HistorySource>& sources) {
    struct Seen {
        std::int64_t ts;
        std::uint64_t seq;
        std::string workspace;
    };
    std::map<std::string, Seen> table;
    std::uint64_t seq = 0;
    for (const auto& source : sources) {
        for (const bool zsh : {true, false}) {
            auto bytes = read_file(source.home / (zsh ? ".zsh_history" : ".bash_history"));
            if (!bytes) continue;
            const std::string text = utf8_lossy(zsh ? unmetafy_zsh(*bytes) : *bytes);
            HistoryLines lines = zsh ? parse_zsh_history(text) : parse_bash_history(text);
            // With 800 entries this starts at 300. Blank and overlong commands are skipped
            // afterwards, so a file may add fewer than the limit.
            const std::size_t first = lines.size() > kEntriesPerFile ? lines.size() - kEntriesPerFile : 0;
            for (std::size_t i = first; i < lines.size(); ++i) {
                std::string command(trim_unicode(lines[i].second));
                if (command.empty() || command.size() > kMaxCommandBytes) continue;
                const std::int64_t ts = lines[i].first;
                const std::uint64_t number = seq++;
                auto [it, added] = table.try_emplace(std::move(command), Seen{ts, number, source.workspace_id});
                // The later time wins, and at equal times the entry read later, which also takes
                // over the workspace. Entries without a time all carry 0 and so rank by reading
                // order alone.
                if (!added && std::pair(ts, number) > std::pair(it->second.ts, it->second.seq)) {
                    it->second = Seen{ts, number, source.workspace_id};
                }
            }
        }
    }
    std::vector<std::pair<std::string, Seen>> rows(table.begin(), table.end());
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::pair(a.second.ts, a.second.seq) > std::pair(b.second.ts, b.second.seq);
    });
    if (rows.size() > kMaxAnswered) rows.resize(kMaxAnswered);
    std::vector<HistoryEntry> out;
    out.reserve(rows.size());
    for (auto& [command, seen] : rows) out.push_back({command, seen.workspace, seen.ts});
    return out;
}

}  // namespace caldrow
