/*
 * Turns a hunk as it was shown back into a patch that git can apply, either whole or cut down to
 * picked lines. The shown text is first parsed and its counts checked. Then the file's diff is
 * read again, cut into hunks and searched for the same text, and the patch is made from the raw
 * bytes of the match; no match means the file has changed, and the request is refused. For picked
 * lines the body is rewritten and the header recounted. CheckAgainst::Nothing skips the comparison
 * and uses the given text directly.
 */
#include "git/patch.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "git/repo.h"
#include "git/status.h"
#include "support/text.h"

namespace caldrow {
namespace {

constexpr std::string_view kNotAHunk = "not a diff hunk";
constexpr std::string_view kMarker = "\\ No newline at end of file";

// Always returns at least one line, so callers may use front(). Text that ends in a newline gives
// an empty last line: "a\n" becomes "a" and "". Carriage returns stay, and the views point into
// the caller's text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// The limit of nine digits keeps to_number and the line arithmetic far from overflow.
bool is_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checking of its own; the text must have passed is_digits.
std::uint64_t to_number(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// The old and new ranges of a header line "@@ -a,b +c,d @@ context".
std::optional<std::pair<HunkRange, HunkRange>> parse_header(std::string_view line) {
    if (line.size() < 4 || !line.starts_with("@@ -")) return std::nullopt;
    const std::string_view rest = line.substr(4);
    // For "@@ -3,2 +3,4 @@ foo", rest is "3,2 +3,4 @@ foo" and ranges is "3,2 +3,4". The first "
    // @@" closes the ranges, so a later one in the context text does no harm.
    const auto close = rest.find(" @@");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view ranges = rest.substr(0, close);
    const auto plus = ranges.find(" +");
    if (plus == std::string_view::npos) return std::nullopt;
    auto old_range = parse_hunk_range(ranges.substr(0, plus));
    auto new_range = parse_hunk_range(ranges.substr(plus + 2));
    if (!old_range || !new_range) return std::nullopt;
    return std::pair(*old_range, *new_range);
}

enum class Kind { context, removed, added };

struct PatchLine {
    // The line without its prefix character, as a view into the ParsedHunk, which must outlive it.
    std::string_view text;
    Kind kind;
    bool marker;  // a "\ No newline at end of file" line follows it
};

char prefix_of(Kind kind) { return kind == Kind::context ? ' ' : kind == Kind::removed ? '-' : '+'; }

// Refusals of a line pick where the file's change can only move as a whole.
constexpr std::string_view kDeletedWhole = "A deleted file — its lines go together: stage or revert the whole file.";
constexpr std::string_view kRenamedWhole = "A renamed file — its lines go together: stage or revert the whole file.";
constexpr std::string_view kBinaryWhole = "A binary file — its lines go together: stage or revert the whole file.";
constexpr std::string_view kFilteredWhole = "A filtered file — its lines go together: stage or revert the whole file.";

// Reads the file header of `diff`: whether the file is new, or the sentence refusing a line pick.
Result<bool> read_diff_header(std::string_view diff) {
    bool new_file = false;
    for (std::string_view line : split_lines(diff)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Stops at the first hunk, so a file's own content cannot be mistaken for a header line.
        if (line.starts_with("@@ ")) break;
        if (line.size() < 3) continue;
        if (line.starts_with("new file mode")) new_file = true;
        if (line.starts_with("deleted file mode")) return fail(std::string(kDeletedWhole));
        if (line.starts_with("rename from") || line.starts_with("copy from")) {
            return fail(std::string(kRenamedWhole));
        }
        if (line.starts_with("Binary files") || line == "GIT binary patch") {
            return fail(std::string(kBinaryWhole));
        }
    }
    return new_file;
}

constexpr std::string_view kStaleHunk = "The file changed since the diff was loaded — refresh and try again.";

// The repository's filter drivers, once the file is known to be one whose diff (read with them
// switched off, the way the review read it) describes what is staged.
Result<FilterDriverSet> drivers_for_diff(const std::string& root, const std::string& path) {
    FilterDriverSet drivers;
    if (auto read = read_filter_drivers(root, drivers); !read) return std::unexpected(read.error());
    if (auto plain = check_not_filtered(root, drivers, path); !plain) return std::unexpected(plain.error());
    return drivers;
}

// The recounted one-hunk patch of the picked lines of `hunk`.
std::string line_patch(const std::string& header, const ParsedHunk& hunk, const std::vector<std::uint64_t>& picked,
                       bool forward) {
    // The patch must fit the version it is applied to: the old one when forward, the new one
    // otherwise. An unpicked '-' line is still in the old version, so forward keeps it as context
    // and drops an unpicked '+'. In the other direction the two swap roles.
    std::vector<PatchLine> lines;
    for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
        const std::string_view line = hunk.lines[i];
        const bool marker = i + 1 < hunk.lines.size() && hunk.lines[i + 1].starts_with('\\');
        // The index counts marker lines too, as the caller's picks do. The search needs picked to
        // be sorted.
        const bool pick = std::binary_search(picked.begin(), picked.end(), i);
        const std::string_view text = line.substr(1);
        switch (line[0]) {
            case '+':
                if (pick) lines.push_back({text, Kind::added, marker});
                else if (!forward) lines.push_back({text, Kind::context, marker});
                break;
            case '-':
                if (pick) lines.push_back({text, Kind::removed, marker});
                else if (forward) lines.push_back({text, Kind::context, marker});
                break;
            case ' ': lines.push_back({text, Kind::context, marker}); break;
            default: break;  // a marker line: carried by the line before it
        }
    }

    // Lines of the skipped kind exist only in the version the patch is applied to.
    const Kind skipped = forward ? Kind::removed : Kind::added;
    // Finds the last line of the version the patch produces, the only line there that may lack a
    // line end.
    std::optional<std::size_t> last_target;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        if (lines[j].kind != skipped) last_target = j;
    }
    std::vector<PatchLine> final_lines;
    for (std::size_t j = 0; j < lines.size(); ++j) {
        PatchLine line = lines[j];
        if (!line.marker || last_target == j) {
            final_lines.push_back(line);
        } else if (line.kind == Kind::context) {
            // More lines follow it in the produced version, so there it gains its line end.
            final_lines.push_back({line.text, Kind::removed, forward});
            // Say the old file is "a" without a line end, the new one is "a", "b", and only "+b"
            // is picked. The unpicked "-a" became context with a marker, but "b" now follows it.
            // So it is written as "-a" with the marker and "+a" without, then "+b". In the other
            // direction the marker stays on the added copy.
            final_lines.push_back({line.text, Kind::added, !forward});
        } else {
            // A line of the skipped kind keeps its marker, because it describes the version
            // already there. Any other line here has more after it in the produced version, so its
            // marker goes.
            if (line.kind != skipped) line.marker = false;
            final_lines.push_back(line);
        }
    }

    // Context counts on both sides. On the side the patch is applied to, the total equals the
    // hunk's original count, since none of that side's lines are dropped.
    std::uint64_t old_count = 0, new_count = 0;
    for (const auto& line : final_lines) {
        if (line.kind != Kind::added) ++old_count;
        if (line.kind != Kind::removed) ++new_count;
    }
    const auto start_before = [](std::uint64_t start, std::uint64_t count) {
        return count == 0 ? start : (start == 0 ? 0 : start - 1);
    };
    // The side the patch is applied to keeps its start, and the other is worked out from it,
    // because unpicked changes shift the original number. Forward from "-5,0" with two picked
    // lines: 5 lines come before, so the new side is "+6,2".
    std::uint64_t old_start = hunk.old_start, new_start = hunk.new_start;
    if (forward) {
        const auto b = start_before(hunk.old_start, hunk.old_count);
        new_start = new_count > 0 ? b + 1 : b;
    } else {
        const auto b = start_before(hunk.new_start, hunk.new_count);
        old_start = old_count > 0 ? b + 1 : b;
    }
    std::string patch = header;
    patch += "@@ -" + std::to_string(old_start) + "," + std::to_string(old_count) + " +" + std::to_string(new_start) +
             "," + std::to_string(new_count) + " @@\n";
    for (const auto& line : final_lines) {
        patch += prefix_of(line.kind);
        patch += line.text;
        patch += '\n';
        if (line.marker) patch += std::string(kMarker) + "\n";
    }
    return patch;
}

}  // namespace

// An untracked file has no index entry for git diff to compare with, so its diff is made
// separately. If that fails the result is empty, and the callers then find no matching hunk and
// refuse.
Result<std::string> current_diff(const std::string& root, const FilterDriverSet& drivers, const std::string& path,
                                 CheckAgainst side) {
    if (side == CheckAgainst::Unstaged) {
        auto status = git_status_porcelain(root, &drivers, path);
        if (!status) return std::unexpected(status.error());
        for (const auto& entry : *status) {
            if (entry.path == path && entry.code == "??") {
                auto diff = untracked_file_diff_bytes(root, &drivers, path);
                return diff ? std::move(*diff) : std::string();
            }
        }
    }
    std::vector<std::string> args = review_diff_args();
    // This is an option of git itself, not of diff, so it has to stand before the subcommand.
    args.insert(args.begin(), "--literal-pathspecs");
    if (side == CheckAgainst::Staged) args.push_back("--cached");
    args.push_back("--");
    args.push_back(path);
    return run_git_timed_bytes(root, &drivers, args, UINT_MAX);
}

// Shown text went through a lossy UTF-8 conversion, so each raw hunk is converted the same way
// before comparing, and the raw bytes are returned. The header line is compared too, so equal
// changes at another line number do not match. The ending is set to one newline because cut_hunks
// ends its hunks that way.
std::optional<std::string> raw_hunk_in(std::string_view raw_diff, std::string_view shown) {
    std::string expected(shown);
    if (expected.ends_with('\n')) expected.pop_back();
    expected.push_back('\n');
    for (auto& raw : cut_hunks(raw_diff)) {
        if (utf8_lossy(raw) == expected) return std::move(raw);
    }
    return std::nullopt;
}

Result<std::string> check_patch_path(std::string_view path) {
    if (auto safe = check_relative_path(path); !safe) return std::unexpected(safe.error());
    // These characters would break the header: a newline ends its line, and a tab ends the file
    // name.
    if (path.find_first_of("\t\n\r") != std::string_view::npos) return fail("unsafe path: " + debug_quote(path));
    const std::string p(path);
    return "diff --git a/" + p + " b/" + p + "\n--- a/" + p + "\n+++ b/" + p + "\n";
}

// A missing count means one line: "7" gives start 7 and count 1, "7,0" gives count 0.
std::optional<HunkRange> parse_hunk_range(std::string_view range) {
    const auto comma = range.find(',');
    const std::string_view start = range.substr(0, comma);
    if (!is_digits(start)) return std::nullopt;
    HunkRange parsed{to_number(start), 1};
    if (comma != std::string_view::npos) {
        const std::string_view count = range.substr(comma + 1);
        if (!is_digits(count)) return std::nullopt;
        parsed.count = to_number(count);
    }
    return parsed;
}

// Accepts exactly one hunk whose body agrees with its header. Anything after the counted lines is
// refused, so a second hunk or file header cannot ride along into a patch.
Result<ParsedHunk> parse_hunk(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    const auto lines = split_lines(text);
    const auto header = parse_header(lines.front());
    if (!header) return fail(std::string(kNotAHunk));
    ParsedHunk hunk;
    hunk.old_start = header->first.start;
    hunk.old_count = header->first.count;
    hunk.new_start = header->second.start;
    hunk.new_count = header->second.count;

    std::uint64_t old_seen = 0, new_seen = 0;
    bool changes = false;
    // Fails as soon as either side runs past its count. An empty line is refused, since even a
    // blank context line carries its leading space.
    const auto count = [&](std::string_view line) {
        if (line.empty()) return false;
        switch (line.front()) {
            case ' ': ++old_seen, ++new_seen; break;
            case '-': ++old_seen, changes = true; break;
            case '+': ++new_seen, changes = true; break;
            default: return false;
        }
        return old_seen <= hunk.old_count && new_seen <= hunk.new_count;
    };
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A marker must follow a body line; as the first one it falls through to count and is
        // refused. Unless it ends the hunk, the next line has to be a counted one, so two markers
        // in a row fail.
        if (line.starts_with('\\') && i > 1) {
            if (line.size() < 2 || line[1] != ' ') return fail(std::string(kNotAHunk));
            if (i + 1 == lines.size()) break;
            ++i;
        }
        if (!count(lines[i])) return fail(std::string(kNotAHunk));
    }
    // Too few lines are as wrong as too many, and a hunk of context alone has nothing to apply.
    if (old_seen != hunk.old_count || new_seen != hunk.new_count || !changes) return fail(std::string(kNotAHunk));
    // Index 0 is the first line after the header, and markers take a number too. Picked line
    // numbers refer to this list.
    for (std::size_t i = 1; i < lines.size(); ++i) hunk.lines.emplace_back(lines[i]);
    return hunk;
}

// The hunk is parsed only as a check; its bytes go into the patch unchanged, apart from a final
// newline if it lacks one.
Result<std::string> build_hunk_patch(std::string_view path, std::string_view hunk) {
    auto header = check_patch_path(path);
    if (!header) return header;
    if (auto parsed = parse_hunk(hunk); !parsed) return std::unexpected(parsed.error());
    std::string patch = *header + std::string(hunk);
    if (!patch.ends_with('\n')) patch.push_back('\n');
    return patch;
}

// The header's counts, not the look of a line, decide where a hunk ends. A removed line "-- x"
// appears as "--- x" and stays in the hunk while old lines are still due. Lines outside hunks are
// skipped.
std::vector<std::string> cut_hunks(std::string_view diff) {
    const auto lines = split_lines(diff);
    std::vector<std::string> hunks;
    for (std::size_t i = 0; i < lines.size();) {
        const auto header = parse_header(lines[i]);
        if (!header) {
            ++i;
            continue;
        }
        std::string hunk = std::string(lines[i++]) + "\n";
        std::uint64_t old_left = header->first.count, new_left = header->second.count;
        for (; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            // With both counts used up, only a marker can still belong to the hunk.
            if (old_left == 0 && new_left == 0) {
                if (line.starts_with('\\')) hunk += std::string(lines[i++]) + "\n";
                break;
            }
            if (line.empty()) break;
            const char first = line.front();
            if (first == ' ' && old_left > 0 && new_left > 0) --old_left, --new_left;
            else if (first == '-' && old_left > 0) --old_left;
            else if (first == '+' && new_left > 0) --new_left;
            else if (first != '\\') break;
            hunk += std::string(line) + "\n";
        }
        // A hunk that broke off early is kept as well, but it cannot equal a shown hunk that
        // passed parse_hunk, because its counts are not met.
        hunks.push_back(std::move(hunk));
    }
    return hunks;
}

Result<void> check_not_filtered(const std::string& root, const FilterDriverSet& drivers, const std::string& path) {
    if (drivers.names.empty()) return {};
    auto attr = run_git_timed(root, nullptr, {"check-attr", "-z", "filter", "--", path});
    if (!attr) return std::unexpected(attr.error());
    const auto fields = split_nul_records(*attr);
    // With -z the answer is path, attribute and value, so the third field is the driver's name.
    if (fields.size() < 3 || !drivers.names.contains(std::string(fields[2]))) return {};
    const std::string driver(fields[2]);
    for (const char* setting : {"clean", "process"}) {
        // "config --get" exits with 1 when the key is not set, which is an ordinary answer here. A
        // driver with neither clean nor process leaves staged content unchanged, so the file is
        // let through.
        auto value = run_git_checked(root, {"config", "--get", "filter." + driver + "." + setting}, {0, 1});
        if (value && !trim_unicode(*value).empty()) return fail(std::string(kFilteredWhole));
    }
    return {};
}

Result<CheckedPatch> build_current_hunk_patch(const std::string& folder, const std::string& path,
                                              std::string_view hunk, CheckAgainst side) {
    // Refuses a bad path or a malformed hunk before git is asked anything; this first patch is
    // thrown away.
    if (auto shown = build_hunk_patch(path, hunk); !shown) return std::unexpected(shown.error());
    auto root = repo_toplevel(folder);
    if (!root) return std::unexpected(root.error());
    // With CheckAgainst::Nothing the given bytes are used as they are; otherwise the match from
    // the diff replaces them.
    std::optional<std::string> raw(hunk);
    if (side != CheckAgainst::Nothing) {
        auto drivers = drivers_for_diff(*root, path);
        if (!drivers) return std::unexpected(drivers.error());
        auto diff = current_diff(*root, *drivers, path, side);
        if (!diff) return std::unexpected(diff.error());
        raw = raw_hunk_in(*diff, hunk);
        if (!raw) return fail(std::string(kStaleHunk));
    }
    auto patch = build_hunk_patch(path, *raw);
    if (!patch) return std::unexpected(patch.error());
    return CheckedPatch{std::move(*root), std::move(*patch), std::move(*raw), false};
}

Result<CheckedPatch> build_line_patch(const std::string& folder, const std::string& path, std::string_view hunk_text,
                                      std::vector<std::uint64_t> picked, bool forward, CheckAgainst check) {
    auto header = check_patch_path(path);
    if (!header) return std::unexpected(header.error());
    auto shown = parse_hunk(hunk_text);
    if (!shown) return std::unexpected(shown.error());
    if (picked.empty()) return fail("Pick at least one changed line.");
    // line_patch looks picks up by binary search, so they must be in order.
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    for (const auto index : picked) {
        // Reading the first character is fine because parse_hunk lets no empty line through.
        // Context and marker lines cannot be picked.
        if (index >= shown->lines.size() || (shown->lines[index][0] != '-' && shown->lines[index][0] != '+')) {
            return fail("Only changed lines can be picked.");
        }
    }

    auto root = repo_toplevel(folder);
    if (!root) return std::unexpected(root.error());
    CheckedPatch result{*root, {}, std::string(hunk_text), false};
    if (check != CheckAgainst::Nothing) {
        auto drivers = drivers_for_diff(*root, path);
        if (!drivers) return std::unexpected(drivers.error());
        auto diff = current_diff(*root, *drivers, path, check);
        if (!diff) return std::unexpected(diff.error());
        auto new_file = read_diff_header(*diff);
        if (!new_file) return std::unexpected(new_file.error());
        if (*new_file) {
            // A diff limited to one path cannot see where a renamed file came from and reports it
            // as new. The status of the whole tree still has the old name, so the rename is caught
            // here.
            auto status = git_status_porcelain(*root, &*drivers, std::nullopt);
            if (!status) return std::unexpected(status.error());
            for (const auto& entry : *status) {
                if (entry.path == path && entry.orig) return fail(std::string(kRenamedWhole));
            }
            result.new_file = true;
        }
        // Comes after the header checks, so a deleted, renamed or binary file gets its own message
        // rather than this one.
        auto raw = raw_hunk_in(*diff, hunk_text);
        if (!raw) return fail("Changed since you looked — review again.");
        result.hunk = std::move(*raw);
    }
    // The shown text and the bytes have the same lines; only the bytes reach git.
    auto hunk = parse_hunk(result.hunk);
    if (!hunk) return std::unexpected(hunk.error());
    result.patch = line_patch(*header, *hunk, picked, forward);
    return result;
}

}  // namespace caldrow
