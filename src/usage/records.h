#pragma once
// What the usage reports read from a transcript line of the agent: the reply's id, model, token
// counts and time; which lines count (replies of "assistant" lines, each reply once per folder);
// and what a reply costs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace caldrow {

struct TokenUsage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_creation = 0;
    std::uint64_t cache_read = 0;
};

struct JsonlEntry {
    std::optional<std::string> timestamp;
    std::optional<std::string> type;
    bool has_message = false;
    std::optional<std::string> message_id;
    std::optional<std::string> model;
    std::optional<TokenUsage> usage;  // absent counts inside are 0
    std::optional<std::string> request_id;
};

// One transcript line, or nothing when it is not exactly one JSON object whose read keys have
// their types (each once per object).
std::optional<JsonlEntry> parse_jsonl_entry(std::string_view line);

// RFC 3339 date and time ("T", "t" or a space between; "Z", "z" or a numeric offset, whose sign
// may be U+2212) as microseconds since the epoch; nothing for any other text.
std::optional<std::int64_t> parse_transcript_time(std::string_view text);

// US dollars of one reply, by the model's family (opus, sonnet, haiku; any other costs 0).
double model_cost(const TokenUsage& usage, std::string_view model);

// The rules that pick the counted replies of one folder's transcripts, in line order. Keeps the
// folder's seen set; reuses one parser for every line.
class UsageLineRules {
public:
    UsageLineRules();
    ~UsageLineRules();
    UsageLineRules(const UsageLineRules&) = delete;
    UsageLineRules& operator=(const UsageLineRules&) = delete;

    // The counted reply of `line` (not empty, valid UTF-8, followed in memory by at least 64
    // readable bytes), or nothing. The entry is valid until the next call.
    const JsonlEntry* accept(std::string_view line);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::unordered_set<std::string> seen_;
    JsonlEntry entry_;
};

// Bytes that must be readable after a line handed to UsageLineRules::accept.
inline constexpr std::size_t kLinePadding = 64;

}  // namespace caldrow
