#include "claude_chat/history.h"

#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "claude_chat/transcripts.h"

namespace caldrow {
namespace {

using Value = nlohmann::json;

struct BlockHead {
    std::string type;
    std::optional<std::string> id;
    std::optional<std::string> tool_use_id;
};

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
    std::optional<std::vector<BlockHead>> blocks;
};

// Reads an optional text member: false when it holds another type.
bool optional_text(const Value& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<BlockHead> decode_block(const Value& value) {
    BlockHead block;
    if (value.is_object()) {
        std::optional<std::string> type;
        if (!optional_text(value, "type", type) || !optional_text(value, "id", block.id) ||
            !optional_text(value, "tool_use_id", block.tool_use_id)) {
            return std::nullopt;
        }
        block.type = type.value_or("");
        return block;
    }
    if (value.is_array() && value.size() == 3) {
        auto text = [](const Value& v, std::optional<std::string>& out) {
            if (v.is_null()) return true;
            if (!v.is_string()) return false;
            out = v.get<std::string>();
            return true;
        };
        std::optional<std::string> type;
        if (!text(value[0], type) || !text(value[1], block.id) || !text(value[2], block.tool_use_id)) return std::nullopt;
        block.type = type.value_or("");
        return block;
    }
    return std::nullopt;
}

EntryHead decode_entry(const std::string& line) {
    Value value = Value::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    EntryHead entry;
    std::optional<std::string> type;
    if (!optional_text(value, "type", type) || !optional_text(value, "uuid", entry.uuid) ||
        !optional_text(value, "parentUuid", entry.parent_uuid) ||
        !optional_text(value, "logicalParentUuid", entry.logical_parent_uuid) ||
        !optional_text(value, "subtype", entry.subtype)) {
        return {};
    }
    entry.type = type.value_or("");
    if (auto it = value.find("isSidechain"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean()) return {};
        entry.is_sidechain = it->get<bool>();
    }
    if (auto it = value.find("content"); it != value.end() && it->is_string()) entry.content = it->get<std::string>();
    if (auto it = value.find("message"); it != value.end() && !it->is_null()) {
        if (!it->is_object() || !optional_text(*it, "id", entry.message_id)) return {};
        entry.has_message = true;
        if (auto content = it->find("content"); content != it->end() && content->is_array()) {
            std::vector<BlockHead> blocks;
            bool ok = true;
            for (const auto& item : *content) {
                auto block = decode_block(item);
                if (!block) {
                    ok = false;
                    break;
                }
                blocks.push_back(std::move(*block));
            }
            if (ok) entry.blocks = std::move(blocks);
        }
    }
    return entry;
}

bool is_chain_entry(const EntryHead& e) {
    return e.uuid && !e.is_sidechain &&
           (e.type == "user" || e.type == "system" || e.type == "assistant" || e.type == "attachment");
}

bool is_shown_entry(const EntryHead& e) {
    if (e.is_sidechain) return false;
    if (e.type == "user" || e.type == "assistant") return true;
    if (e.type != "system" || !e.subtype) return false;
    if (*e.subtype == "compact_boundary") return true;
    return *e.subtype == "informational" && e.content && e.content->size() >= 20 &&
           e.content->starts_with("Compacted while idle");
}

}  // namespace

std::vector<std::string> conversation_lines(std::vector<std::string> lines) {
    std::vector<EntryHead> entries;
    entries.reserve(lines.size());
    for (const auto& line : lines) entries.push_back(decode_entry(line));
    std::vector<bool> marked(entries.size(), false);

    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].uuid) index[*entries[i].uuid] = i;
    }
    std::optional<std::size_t> leaf;
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (is_chain_entry(entries[i])) {
            leaf = i;
            break;
        }
    }

    std::vector<std::string> out;
    if (!leaf) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (is_shown_entry(entries[i])) out.push_back(std::move(lines[i]));
        }
    } else {
        std::optional<std::size_t> current = leaf;
        while (current && !marked[*current]) {
            const std::size_t at = *current;
            marked[at] = true;
            const EntryHead& e = entries[at];
            current.reset();
            if (e.parent_uuid) {
                if (auto it = index.find(*e.parent_uuid); it != index.end()) current = it->second;
            } else if (e.subtype == "compact_boundary") {
                if (e.logical_parent_uuid) {
                    auto it = index.find(*e.logical_parent_uuid);
                    if (it != index.end() && it->second < at && !marked[it->second]) current = it->second;
                }
                for (std::size_t k = at; !current && k-- > 0;) {
                    if (is_chain_entry(entries[k]) && !marked[k]) current = k;
                }
            }
        }
        // Other parts of the marked replies, written as separate lines with the same message id.
        std::unordered_set<std::string> message_ids;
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
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!marked[i] || entries[i].type != "assistant" || !entries[i].blocks) continue;
            for (const auto& block : *entries[i].blocks) {
                if (block.type == "tool_use" && block.id) tool_ids.insert(*block.id);
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            if (marked[i] || e.type != "user" || e.is_sidechain || !e.blocks || e.blocks->empty()) continue;
            bool all_results = true;
            for (const auto& block : *e.blocks) {
                all_results = all_results && block.type == "tool_result" && block.tool_use_id &&
                              tool_ids.contains(*block.tool_use_id);
            }
            if (all_results) marked[i] = true;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (marked[i] && is_shown_entry(entries[i])) out.push_back(std::move(lines[i]));
        }
    }
    if (out.size() > kMaxHistoryLines) out.erase(out.begin(), out.end() - kMaxHistoryLines);
    return out;
}

Result<std::vector<std::string>> read_chat_history(const WorkspaceStore& store,
                                                   const std::optional<std::string>& workspace_id,
                                                   const std::string& session_id) {
    if (auto valid = check_session_id(session_id); !valid) return std::unexpected(valid.error());
    auto projects = transcript_project_dirs(store, workspace_id, TranscriptFolders::resume);
    if (!projects) return std::unexpected(projects.error());
    for (const auto& dir : *projects) {
        if (auto transcript = find_session_transcript(dir, session_id)) {
            auto lines = read_transcript_lines(*transcript);
            if (!lines) return std::unexpected(lines.error());
            return conversation_lines(std::move(*lines));
        }
    }
    return std::vector<std::string>{};
}

}  // namespace caldrow
