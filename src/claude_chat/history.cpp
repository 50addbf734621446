/*
 * Picks from a transcript's lines the ones that form the current conversation. Each line is
 * decoded into a small EntryHead at the same index, and conversation_lines then marks entries in
 * passes: first the parent chain from the last entry backward, then sibling parts of the marked
 * replies, then the results of their tool calls. The passes must run in that order, as each builds
 * on the marks before it. The original lines come out unchanged and in file order, while
 * read_chat_history finds the transcript and feeds it in.
 */
#include "claude_chat/history.h"

#include <unordered_map>
#include <unordered_set>

#include <simdjson.h>

#include "claude_chat/transcripts.h"

namespace caldrow {
namespace {


struct BlockHead {
    std::string type;
    std::optional<std::string> id;
    std::optional<std::string> tool_use_id;
};

// A default-constructed entry is the blank one: with no uuid and an empty type it is neither part
// of a chain nor shown, yet it keeps its place so that indexes still match the lines.
struct EntryHead {
    std::string type;
    std::optional<std::string> uuid;
    std::optional<std::string> parent_uuid;
    std::optional<std::string> logical_parent_uuid;
    bool is_sidechain = false;
    std::optional<std::string> subtype;
    std::optional<std::string> content;
    bool has_message = false;
    std::optional<std::string> message_id;
    // Unset when the content isn't a list or a block didn't decode, which differs from a list that
    // is empty.
    std::optional<std::vector<BlockHead>> blocks;
};

namespace od = simdjson::ondemand;

// An optional text: null is absent; another type makes the whole line undecodable.
bool optional_text(od::value value, std::optional<std::string>& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::null) return true;
    std::string_view text;
    if (type != od::json_type::string || value.get_string().get(text)) return false;
    // Copied, because the view points into the parser's buffer, which the next line reuses.
    out = std::string(text);
    return true;
}

// A block as an object, or as the list [type, id, tool_use_id]; nothing when it doesn't decode.
std::optional<BlockHead> decode_block(od::value value, bool& broken) {
    // Two kinds of failure are kept apart. `broken` means the JSON itself is faulty and voids the
    // whole line, while an empty result alone means an unexpected shape and costs the entry only
    // its block list.
    od::json_type type;
    if (value.type().get(type)) {
        broken = true;
        return std::nullopt;
    }
    BlockHead block;
    std::optional<std::string> kind;
    bool ok = true;
    if (type == od::json_type::object) {
        od::object object;
        if (value.get_object().get(object)) return broken = true, std::nullopt;
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key)) return broken = true, std::nullopt;
            // `ok` stands on the right, so each field is still decoded and an earlier failure is
            // never overwritten by a later success.
            if (key == "type") ok = optional_text(field.value(), kind) && ok;
            else if (key == "id") ok = optional_text(field.value(), block.id) && ok;
            else if (key == "tool_use_id") ok = optional_text(field.value(), block.tool_use_id) && ok;
        }
    } else if (type == od::json_type::array) {
        od::array array;
        if (value.get_array().get(array)) return broken = true, std::nullopt;
        std::size_t n = 0;
        for (auto item : array) {
            od::value v;
            if (item.get(v)) return broken = true, std::nullopt;
            if (n == 0) ok = optional_text(v, kind) && ok;
            else if (n == 1) ok = optional_text(v, block.id) && ok;
            else if (n == 2) ok = optional_text(v, block.tool_use_id) && ok;
            ++n;
        }
        // Exactly three items are required: ["tool_use", "x"] stops at n = 2 and is rejected, and
        // so is a list of four.
        ok = ok && n == 3;
    } else {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    // A missing type becomes empty text, which matches neither "tool_use" nor "tool_result".
    block.type = kind.value_or("");
    return block;
}

// Decodes only the fields the chain walk needs; a line that breaks the rules is a blank entry.
EntryHead decode_entry(std::string& line, od::parser& parser) {
    const std::size_t size = line.size();
    // simdjson may read past the end of the text and needs this padding. Reserving changes only
    // the capacity, so the line can still be handed out unchanged later.
    line.reserve(size + simdjson::SIMDJSON_PADDING);
    od::document doc;
    // The parser is shared between lines and holds one document at a time, so everything kept from
    // this one must be copied before the next call.
    if (parser.iterate(line.data(), size, line.capacity()).get(doc)) return {};
    od::object object;
    if (doc.get_object().get(object)) return {};
    EntryHead entry;
    std::optional<std::string> type;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return {};
        od::value value = field.value();
        bool ok = true;
        if (key == "type") ok = optional_text(value, type);
        else if (key == "uuid") ok = optional_text(value, entry.uuid);
        else if (key == "parentUuid") ok = optional_text(value, entry.parent_uuid);
        else if (key == "logicalParentUuid") ok = optional_text(value, entry.logical_parent_uuid);
        else if (key == "subtype") ok = optional_text(value, entry.subtype);
        else if (key == "isSidechain") {
            od::json_type t;
            if (value.type().get(t)) return {};
            bool flag = false;
            // A boolean or null is accepted, and null means false. Any other type blanks the line.
            if (t == od::json_type::boolean) ok = !value.get_bool().get(flag);
            else ok = t == od::json_type::null;
            entry.is_sidechain = flag;
        } else if (key == "content") {
            od::json_type t;
            if (value.type().get(t)) return {};
            // Unlike the text fields above, content of another type is no error here; it just
            // counts as absent.
            entry.content.reset();
            std::string_view text;
            if (t == od::json_type::string && !value.get_string().get(text)) entry.content = std::string(text);
        } else if (key == "message") {
            od::json_type t;
            if (value.type().get(t)) return {};
            // Cleared first, so that a repeated "message" member replaces the earlier one and
            // their parts don't mix.
            entry.has_message = false;
            entry.message_id.reset();
            entry.blocks.reset();
            if (t == od::json_type::null) continue;
            od::object message;
            if (t != od::json_type::object || value.get_object().get(message)) return {};
            entry.has_message = true;
            for (auto member : message) {
                std::string_view name;
                if (member.unescaped_key().get(name)) return {};
                if (name == "id") {
                    if (!optional_text(member.value(), entry.message_id)) return {};
                } else if (name == "content") {
                    od::value content = member.value();
                    od::json_type ct;
                    if (content.type().get(ct)) return {};
                    entry.blocks.reset();
                    // Content given as plain text is valid, but has no blocks to match tool calls
                    // against.
                    if (ct != od::json_type::array) continue;
                    od::array items;
                    if (content.get_array().get(items)) return {};
                    std::vector<BlockHead> blocks;
                    // One block of unexpected shape discards the whole list, because a partial
                    // list could pass for a message made up of tool results only. The loop goes on
                    // regardless, since a later broken block must still void the line.
                    bool all = true;
                    for (auto item : items) {
                        od::value v;
                        if (item.get(v)) return {};
                        bool broken = false;
                        auto block = decode_block(v, broken);
                        if (broken) return {};
                        if (!block) all = false;
                        else if (all) blocks.push_back(std::move(*block));
                    }
                    if (all) entry.blocks = std::move(blocks);
                }
            }
        }
        if (!ok) return {};
    }
    // Text after the object: the iterator still has a token to point at.
    if (!doc.current_location().error()) return {};
    entry.type = type.value_or("");
    return entry;
}

// Entries that can be a link in the parent chain or its starting point. Attachments belong here
// although is_shown_entry drops them, because the chain may run through them.
bool is_chain_entry(const EntryHead& e) {
    return e.uuid && !e.is_sidechain &&
           (e.type == "user" || e.type == "system" || e.type == "assistant" || e.type == "attachment");
}

// Decides about output only and needs no uuid. System entries are hidden except for compaction
// boundaries and the notice of a compaction while idle.
bool is_shown_entry(const EntryHead& e) {
    if (e.is_sidechain) return false;
    if (e.type == "user" || e.type == "assistant") return true;
    if (e.type != "system" || !e.subtype) return false;
    if (*e.subtype == "compact_boundary") return true;
    return *e.subtype == "informational" && e.content && e.content->size() >= 20 &&
           e.content->starts_with("Compacted while idle");
}

}  // namespace

// Takes the lines by value, as decoding pads them and the chosen ones are moved into the result.
std::vector<std::string> conversation_lines(std::vector<std::string> lines) {
    std::vector<EntryHead> entries;
    entries.reserve(lines.size());
    simdjson::ondemand::parser parser;
    for (auto& line : lines) entries.push_back(decode_entry(line, parser));
    std::vector<bool> marked(entries.size(), false);

    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // When a uuid occurs twice, the later line wins.
        if (entries[i].uuid) index[*entries[i].uuid] = i;
    }
    std::optional<std::size_t> leaf;
    // The search runs from the end, so the newest chain entry decides which branch is shown. The
    // decrement inside the condition lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (is_chain_entry(entries[i])) {
            leaf = i;
            break;
        }
    }

    std::vector<std::string> out;
    // Without any chain entry there is nothing to follow, so every entry that can be shown is
    // kept.
    if (!leaf) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (is_shown_entry(entries[i])) out.push_back(std::move(lines[i]));
        }
    } else {
        std::optional<std::size_t> current = leaf;
        // Stopping at a marked entry ends the walk when parents form a loop, such as an entry
        // naming itself.
        while (current && !marked[*current]) {
            const std::size_t at = *current;
            marked[at] = true;
            const EntryHead& e = entries[at];
            current.reset();
            if (e.parent_uuid) {
                // A parent that isn't in the file ends the chain here, and the part collected so
                // far is used.
                if (auto it = index.find(*e.parent_uuid); it != index.end()) current = it->second;
            } else if (e.subtype == "compact_boundary") {
                if (e.logical_parent_uuid) {
                    auto it = index.find(*e.logical_parent_uuid);
                    // A logical parent must stand earlier in the file, so that crossing a boundary
                    // leads only backward.
                    if (it != index.end() && it->second < at && !marked[it->second]) current = it->second;
                }
                // Runs only when no logical parent was found, and takes the nearest unmarked chain
                // entry above. For a boundary at 5 whose logical parent is at 3 the walk goes on
                // at 3; if that uuid is unknown it tries 4, then 3.
                for (std::size_t k = at; !current && k-- > 0;) {
                    if (is_chain_entry(entries[k]) && !marked[k]) current = k;
                }
            }
        }
        // Other parts of the marked replies, written as separate lines with the same message id.
        std::unordered_set<std::string> message_ids;
        // Gathers all ids before the next loop, since a sibling can stand before or after the
        // marked part.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (marked[i] && entries[i].type == "assistant" && entries[i].message_id) message_ids.insert(*entries[i].message_id);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (!marked[i] && e.type == "assistant" && !e.is_sidechain && e.message_id && message_ids.contains(*e.message_id)) {
                marked[i] = true;
            }
        }
        // Results of the tool calls of those replies, chained off a sibling.
        std::unordered_set<std::string> tool_ids;
        // Comes after the siblings are marked, so that tool calls in those parts count too.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!marked[i] || entries[i].type != "assistant" || !entries[i].blocks) continue;
            for (const auto& block : *entries[i].blocks) {
                if (block.type == "tool_use" && block.id) tool_ids.insert(*block.id);
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            // An empty list is excluded here because it would pass the test below without holding
            // a single result.
            if (marked[i] || e.type != "user" || e.is_sidechain || !e.blocks || e.blocks->empty()) continue;
            bool all_results = true;
            for (const auto& block : *e.blocks) {
                // Every block has to answer a known call: a message that also holds text, or a
                // result for another branch's call, stays out.
                all_results = all_results && block.type == "tool_result" && block.tool_use_id &&
                              tool_ids.contains(*block.tool_use_id);
            }
            if (all_results) marked[i] = true;
        }
        // Marked entries can still be hidden ones, such as attachments, so the display test is
        // applied only now, after they have served the chain.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (marked[i] && is_shown_entry(entries[i])) out.push_back(std::move(lines[i]));
        }
    }
    // Cuts from the front, which keeps the newest lines.
    if (out.size() > kMaxHistoryLines) out.erase(out.begin(), out.end() - kMaxHistoryLines);
    return out;
}

Result<std::vector<std::string>> read_chat_history(const WorkspaceStore& store,
                                                   const std::optional<std::string>& workspace_id,
                                                   const std::string& session_id) {
    // The id is checked before it is used to look for a file.
    if (auto valid = check_session_id(session_id); !valid) return std::unexpected(valid.error());
    auto projects = transcript_project_dirs(store, workspace_id, TranscriptFolders::resume);
    if (!projects) return std::unexpected(projects.error());
    for (const auto& dir : *projects) {
        // The first folder that holds the session decides. If its transcript can't be read, the
        // error is returned and later folders aren't tried.
        if (auto transcript = find_session_transcript(dir, session_id)) {
            auto lines = read_transcript_lines(*transcript);
            if (!lines) return std::unexpected(lines.error());
            return conversation_lines(std::move(*lines));
        }
    }
    // A session without a transcript is an empty history, not an error.
    return std::vector<std::string>{};
}

}  // namespace caldrow
