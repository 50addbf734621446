/*
 * Builds a short summary of a stored session: its first real prompt, its title and its working
 * directory. To keep long transcripts cheap, read_session_summary reads only a head and a tail of
 * the file and feeds their lines, in file order, to one line handler. That order matters, because
 * the first prompt and directory found are kept while later titles replace earlier ones. Prompt
 * text is cleaned as it is found, and prompt and title are shortened at the end.
 */
#include "claude_chat/session_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <nlohmann/json.hpp>

#include "proc/unique_fd.h"
#include "support/text.h"

namespace caldrow {
namespace {

using Value = nlohmann::json;

constexpr std::size_t kHead = 262'144;
constexpr std::size_t kTail = 65'536;

// Reaching the end of the file is not a failure: `out` is then just shorter than `limit`. False
// means a read error.
bool read_at(int fd, off_t offset, std::size_t limit, std::string& out) {
    out.resize(limit);
    std::size_t done = 0;
    while (done < limit) {
        ssize_t n = ::pread(fd, out.data() + done, limit - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

// The text between `open` and the next `close` (or the end), after the first `open`.
std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
    auto start = text.find(open);
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start + open.size());
    return text.substr(0, text.find(close));
}

// A value of the wrong type makes the line unreadable.
bool optional_field(const Value& line, const char* key, Value::value_t type, const Value*& out) {
    // A missing or null field leaves `out` null and still answers true, so callers must test the
    // pointer.
    out = nullptr;
    auto it = line.find(key);
    if (it == line.end() || it->is_null()) return true;
    if (it->type() != type && !(type == Value::value_t::string && it->is_string())) return false;
    out = &*it;
    return true;
}

}  // namespace

// Nothing means that the text is not a prompt, and read_session_summary then goes on to the next
// user line.
std::optional<std::string> clean_prompt_text(std::string_view raw, std::size_t image_count) {
    std::string_view text = trim_unicode(raw);
    if (text.empty()) {
        if (image_count > 0) return std::string("(image)");
        return std::nullopt;
    }
    if (text.find("<command-name>") != std::string_view::npos) {
        std::string name(trim_unicode(between(text, "<command-name>", "</command-name>")));
        std::string args(trim_unicode(between(text, "<command-args>", "</command-args>")));
        // A name "review" with arguments "src" becomes "/review src"; a name that already has its
        // slash keeps just that one.
        std::string out = name.starts_with('/') ? name : "/" + name;
        if (!args.empty()) out += " " + args;
        return out;
    }
    // Markers count only at the start, so a prompt that mentions one further on is kept.
    for (std::string_view marker : {"<local-command-caveat>", "<local-command-stdout>", "<system-reminder>",
                                    "<task-notification>", "[Request interrupted by user"}) {
        if (text.starts_with(marker)) return std::nullopt;
    }
    return std::string(text);
}

std::string clamp_display_text(std::string_view text) {
    std::string collapsed = collapse_whitespace(text);
    if (utf8_length(collapsed) <= 120) return collapsed;
    // 119 characters plus the ellipsis make 120 at most; trimming white space at the cut can make
    // it shorter.
    std::string out(utf8_prefix(collapsed, 119));
    out = std::string(trim_unicode(out));
    // trim_unicode trims both ends; the front had no white space after collapsing.
    return out + "\u2026";
}

std::optional<SessionSummary> read_session_summary(const std::filesystem::path& transcript) {
    UniqueFd fd(::open(transcript.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string head;
    std::string tail;
    if (!read_at(fd.get(), 0, kHead, head)) return std::nullopt;
    if (size > kHead) {
        // The tail never overlaps the head, so no line is handled twice. For 300,000 bytes, size -
        // kTail is 234,464, so reading starts at 262,144 instead and yields the last 37,856 bytes.
        const std::uint64_t from = std::max<std::uint64_t>(size - kTail, kHead);
        if (!read_at(fd.get(), static_cast<off_t>(from), kTail, tail)) return std::nullopt;
        // The tail may begin inside a line, so everything up to its first line feed goes. Without
        // a line feed nothing of it is used.
        auto nl = tail.find('\n');
        tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
    }

    std::optional<std::string> first_prompt;
    std::optional<std::string> ai_title;
    std::optional<std::string> custom_title;
    std::optional<std::string> cwd;
    auto on_line = [&](std::string_view raw) {
        const std::string line = utf8_lossy(raw);
        // A cheap text search spares most of the JSON parsing: title lines are always parsed, but
        // lines with "user" only until a prompt has been found.
        const bool title_line = line.find("-title\"") != std::string::npos;
        if (!title_line && (first_prompt || line.find("\"user\"") == std::string::npos)) return;
        Value value = Value::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object()) return;
        const Value *type, *cwd_v, *meta, *side, *compact, *source, *message, *ai, *custom;
        using T = Value::value_t;
        // The checks stop at the first field of the wrong type and leave the later pointers unset,
        // so the line must be given up here.
        if (!optional_field(value, "type", T::string, type) || !optional_field(value, "cwd", T::string, cwd_v) ||
            !optional_field(value, "isMeta", T::boolean, meta) || !optional_field(value, "isSidechain", T::boolean, side) ||
            !optional_field(value, "isCompactSummary", T::boolean, compact) ||
            !optional_field(value, "promptSource", T::string, source) ||
            !optional_field(value, "message", T::object, message) || !optional_field(value, "aiTitle", T::string, ai) ||
            !optional_field(value, "customTitle", T::string, custom) || !type) {
            return;
        }
        // The first absolute path wins, and it may come from a parsed line that is not itself a
        // prompt.
        if (!cwd && cwd_v && cwd_v->get_ref<const std::string&>().starts_with('/')) cwd = cwd_v->get<std::string>();
        const std::string& kind = type->get_ref<const std::string&>();
        auto usable = [](const Value* v) -> std::optional<std::string> {
            if (!v || trim_unicode(v->get_ref<const std::string&>()).empty()) return std::nullopt;
            return v->get<std::string>();
        };
        // The latest title line counts, even a blank one: it clears the earlier title of its kind.
        if (kind == "ai-title") ai_title = usable(ai);
        else if (kind == "custom-title") custom_title = usable(custom);
        else if (kind == "user" && !first_prompt) {
            auto truthy = [](const Value* v) { return v && v->get<bool>(); };
            // These user lines are passed over without setting first_prompt, so the search goes on
            // to a later one.
            if (truthy(meta) || truthy(side) || truthy(compact) || (source && *source == "system") || !message) return;
            auto content = message->find("content");
            if (content == message->end()) return;
            std::string text;
            std::size_t images = 0;
            if (content->is_string()) {
                text = content->get<std::string>();
            } else if (content->is_array()) {
                // Text blocks are joined with line feeds and images are counted. Other blocks add
                // nothing, so a message made only of those gives empty text and no images, which
                // clean_prompt_text rejects.
                for (const auto& block : *content) {
                    if (!block.is_object()) continue;
                    auto block_type = block.find("type");
                    if (block_type == block.end() || !block_type->is_string()) continue;
                    if (*block_type == "image") ++images;
                    auto block_text = block.find("text");
                    if (*block_type == "text" && block_text != block.end() && block_text->is_string()) {
                        if (!text.empty()) text += '\n';
                        text += block_text->get<std::string>();
                    }
                }
            } else {
                return;
            }
            first_prompt = clean_prompt_text(text, images);
        }
    };
    auto split = [&](std::string_view text) {
        while (!text.empty()) {
            auto nl = text.find('\n');
            // Without a line feed `nl` is npos and the rest of the text is taken, so a last line
            // that lacks one is still handled.
            on_line(text.substr(0, nl));
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    };
    split(head);
    split(tail);

    // A custom title wins over an "ai-title" one wherever the two stand in the file.
    std::optional<std::string> title = custom_title ? custom_title : ai_title;
    // A working directory alone does not make a summary. With only a title, first_prompt is left
    // as an empty string.
    if (!first_prompt && !title) return std::nullopt;
    SessionSummary out;
    out.first_prompt = first_prompt ? clamp_display_text(*first_prompt) : std::string();
    if (title) out.title = clamp_display_text(*title);
    out.cwd = cwd;
    return out;
}

}  // namespace caldrow
