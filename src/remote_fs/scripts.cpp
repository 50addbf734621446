/*
 * Turns user-given paths into sh scripts that change or list files on a remote host, and turns
 * what those scripts print back into results or error sentences. A path is split and checked
 * first, then quoted into a script body, which remote_script wraps behind a marker line. The
 * readers need that same marker: they skip all output before it and split the rest into records
 * that start with “/”, where “!” carries the outcome. When the marker never came, the error is
 * worked out from stderr instead. Nothing is shared between calls except the marker and the output
 * the caller passes along.
 */
#include "remote_fs/scripts.h"

#include <charconv>
#include <set>

#include "remote_fs/auth_failure.h"
#include "support/ascii_case.h"
#include "support/text.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

// The outcomes a script may print after “/!”. The listing's closing “end” is left out on purpose:
// read_listing tests for it first, and script_outcome must not take it for a result.
constexpr std::string_view kResultWords[] = {"ok", "missing", "exists", "notdir", "notempty", "denied", "fail"};

bool known_word(std::string_view word) {
    for (auto w : kResultWords)
        if (w == word) return true;
    return false;
}

// Applied to names the host sends back. A name with “/” or a bare “..” is turned down, so a listed
// entry can't point outside the folder that was listed.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Finds control characters in UTF-8 text: the bytes below 0x20, 0x7f, and U+0080 to U+009F, which
// are encoded as c2 80 to c2 9f. A no-break space (c2 a0) passes.
bool has_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

std::string body_lines(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace

// Empty parts and “.” are dropped while “..” is kept for the caller to judge: “/a//./b/” becomes
// absolute with a and b. Empty text gives a relative path without components, which stands for the
// home folder.
Result<RemotePath> split_remote_path(std::string_view text) {
    // The length 3 is needed because the literal begins with a NUL: without it the view would be
    // empty and match nothing.
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
        return fail("Paths with line breaks or NUL characters aren't supported.");
    if (text.size() > 4096) return fail("That path is too long.");
    RemotePath path;
    if (text.starts_with('/')) {
        path.absolute = true;
        text.remove_prefix(1);
    }
    std::size_t start = 0;
    // With “<=” a trailing slash gets one last round with an empty part, which is dropped; start
    // then becomes size + 1 and ends the loop.
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        auto part = text.substr(start, end - start);
        if (!part.empty() && part != ".") path.components.emplace_back(part);
        start = end + 1;
    }
    return path;
}

// Works on the split path, so “/.” and “//” are refused as “/” just as “.” is refused as the home
// folder, unless allow_root is set. Only a whole “..” component is refused; “a..b” passes.
Result<RemotePath> check_change_path(std::string_view text, bool allow_root) {
    auto path = split_remote_path(text);
    if (!path) return path;
    for (const auto& part : path->components)
        if (part == "..") return fail("Paths with “..” in them aren't allowed here.");
    if (path->components.empty() && !allow_root)
        return fail(path->absolute ? "Refusing to change “/” itself." : "Refusing to change your home folder itself.");
    return path;
}

// Trimming serves the emptiness test alone: a name with outer spaces is accepted as it is, not
// shortened. The length limit counts bytes, so 128 two-byte letters (256 bytes) are too many.
Result<void> check_entry_name(std::string_view name) {
    if (trim_unicode(name).empty()) return fail("The name can't be empty.");
    if (name == "." || name == "..") return fail("“.” and “..” can't be used as names.");
    if (name.find('/') != std::string_view::npos) return fail("A name can't contain “/”.");
    if (has_control(name)) return fail("A name can't contain line breaks or other control characters.");
    if (name.starts_with('-')) return fail("A name can't start with “-”.");
    if (name.size() > 255) return fail("That name is too long (255 bytes at most).");
    return {};
}

// Swaps the last component for the checked name: /a/b with c gives /a/c. A path without components
// has nothing to swap, so the name lands directly in the root or home folder.
Result<RemotePath> sibling_path(const RemotePath& path, std::string_view name) {
    if (auto ok = check_entry_name(name); !ok) return std::unexpected(ok.error());
    RemotePath out = path;
    if (!out.components.empty()) out.components.pop_back();
    out.components.emplace_back(name);
    return out;
}

std::string remote_display_path(const RemotePath& path) {
    if (path.absolute) return remote_path_string(path);
    std::string joined;
    for (const auto& part : path.components) joined += (joined.empty() ? "" : "/") + part;
    return joined.empty() ? "~" : "~/" + joined;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string script_quote(const RemotePath& path) {
    std::string out = "'";
    for (char c : remote_path_string(path)) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

std::string new_marker() { return uuid_v4_simple(); }

// The body becomes a function so that the shell must read it to its closing brace before running
// any of it; a script that arrives cut short there changes nothing. Commands get /dev/null as
// input so they can't swallow script text or wait for an answer. A set CDPATH could send a
// relative cd elsewhere and make it print. The body must end with a newline, or the closing brace
// would join its last command.
std::string remote_script(std::string_view marker, std::string_view body) {
    return "unset CDPATH\nLC_ALL=C\nexport LC_ALL\necho __CDW_" + std::string(marker) + "\ncdw() {\n" +
           std::string(body) + "}\ncdw </dev/null\n";
}

// The -L test is there because -e follows links and reports a dangling one as absent. There is no
// -p, so a missing parent folder ends as “fail”.
std::string mkdir_script(std::string_view marker, const RemotePath& path) {
    return remote_script(marker, body_lines({
        "p=" + script_quote(path),
        R"(if [ -e "$p" ] || [ -L "$p" ]; then echo '/!exists'; exit 0; fi)",
        R"(if mkdir -- "$p"; then echo '/!ok'; else echo '/!fail'; fi)",
    }));
}

std::string delete_script(std::string_view marker, const RemotePath& path, bool recursive) {
    // The three patterns cover .a, ..a and ordinary names without ever matching “.” or “..”. A
    // pattern that matches nothing stays as literal text, hence the existence test on each. Should
    // something appear after the loop, rmdir still refuses the folder and the outcome is “fail”.
    std::string folder = recursive ? R"(  if rm -rf -- "$p"; then echo '/!ok'; else echo '/!fail'; fi)" "\n"
                                   : body_lines({
                                         R"(  for f in "$p"/.[!.]* "$p"/..?* "$p"/*; do)",
                                         R"(    if [ -e "$f" ] || [ -L "$f" ]; then echo '/!notempty'; exit 0; fi)",
                                         R"(  done)",
                                         R"(  if rmdir -- "$p"; then echo '/!ok'; else echo '/!fail'; fi)",
                                     });
    // A link to a folder takes the rm -f branch, so the link goes and its target stays, even when
    // recursive is set.
    return remote_script(marker, "p=" + script_quote(path) + "\n" +
                                     R"(if [ ! -e "$p" ] && [ ! -L "$p" ]; then echo '/!missing'; exit 0; fi)" "\n"
                                     R"(if [ -d "$p" ] && [ ! -L "$p" ]; then)" "\n" +
                                     folder + "else\n" +
                                     R"(  if rm -f -- "$p"; then echo '/!ok'; else echo '/!fail'; fi)" "\n" "fi\n");
}

std::string rename_script(std::string_view marker, const RemotePath& from, const RemotePath& to) {
    std::string from_name = from.components.empty() ? "" : from.components.back();
    std::string to_name = to.components.empty() ? "" : to.components.back();
    // Renaming Readme to README on a file system that ignores letter case finds the target
    // “existing”, though it is the source itself. Then the rename goes on only if both names lead
    // to the same file (-ef). Links are excluded because -ef follows them and would equate a link
    // with its target.
    const bool case_only = from_name != to_name && unicode_lower(from_name) == unicode_lower(to_name);
    std::string exists = case_only
                             ? R"(  if [ -L "$s" ] || [ -L "$t" ] || ! [ "$s" -ef "$t" ]; then echo '/!exists'; exit 0; fi)"
                             : R"(  echo '/!exists'; exit 0)";
    return remote_script(marker, body_lines({
        "s=" + script_quote(from),
        "t=" + script_quote(to),
        R"(if [ ! -e "$s" ] && [ ! -L "$s" ]; then echo '/!missing'; exit 0; fi)",
        R"(if [ -e "$t" ] || [ -L "$t" ]; then)",
        exists,
        "fi",
        // A target that appears after the check is never replaced: "mv -n" leaves it, and the
        // source still being there then reads as a failure. An mv without "-n" (busybox, older
        // systems) refuses the option and moves nothing; then the target is checked once more
        // right before a plain mv. A change of letter case only moves a name onto itself.
        case_only ? R"(if mv -- "$s" "$t"; then echo '/!ok'; else echo '/!fail'; fi)"
                  : body_lines({
                        R"(if mv -n -- "$s" "$t" 2>/dev/null && [ ! -e "$s" ] && [ ! -L "$s" ]; then echo '/!ok'; exit 0; fi)",
                        R"(if [ -e "$t" ] || [ -L "$t" ] || { [ ! -e "$s" ] && [ ! -L "$s" ]; }; then echo '/!fail'; exit 0; fi)",
                        R"(if mv -- "$s" "$t"; then echo '/!ok'; else echo '/!fail'; fi)",
                    }),
    }));
}

// Entries are printed as type and mode, size, time and name: “/x” with a hex mode from GNU stat,
// “/o” with an octal one from BSD stat. Where neither form works, shell tests supply just the type
// and “-” stands for size and time. stat describes a link itself, so a link leading to a folder
// gets an extra “/D” record.
std::string list_script(std::string_view marker, const RemotePath& folder) {
    // The cd comes before the loop so that names are printed bare, without the folder's path.
    // Names go to stat in batches of at most 256 to keep its argument list short, and the last
    // partial batch is flushed after the loop. “/!end” is printed last, as proof that the listing
    // is whole.
    return remote_script(marker, body_lines({
        "d=" + script_quote(folder),
        R"(if [ ! -e "$d" ] && [ ! -L "$d" ]; then echo '/!missing'; exit 0; fi)",
        R"(if [ ! -d "$d" ]; then echo '/!notdir'; exit 0; fi)",
        R"(cd "$d" 2>/dev/null || { echo '/!denied'; exit 0; })",
        R"([ -r . ] || { echo '/!denied'; exit 0; })",
        R"(if stat -c %s . >/dev/null 2>&1; then m=g)",
        R"(elif stat -f %z . >/dev/null 2>&1; then m=b)",
        R"(else m=n; fi)",
        R"(s() {)",
        R"(  case $m in)",
        R"(    g) stat -c '/x%f %s %Y %n' -- "$@" 2>/dev/null ;;)",
        R"(    b) stat -f '/o%p %z %m %N' -- "$@" 2>/dev/null ;;)",
        R"(    *) for g in "$@"; do)",
        R"(         if [ -L "$g" ]; then t=a000; elif [ -d "$g" ]; then t=4000; else t=8000; fi)",
        R"(         printf '/x%s - - %s\n' "$t" "$g")",
        R"(       done ;;)",
        R"(  esac)",
        R"(})",
        R"(set --)",
        R"(for f in .[!.]* ..?* *; do)",
        R"(  [ -e "$f" ] || [ -L "$f" ] || continue)",
        R"(  if [ -L "$f" ] && [ -d "$f" ]; then printf '/D%s\n' "$f"; fi)",
        R"(  set -- "$@" "$f")",
        R"(  if [ $# -ge 256 ]; then s "$@"; set --; fi)",
        R"(done)",
        R"(if [ $# -gt 0 ]; then s "$@"; fi)",
        R"(echo '/!end')",
    }));
}

std::optional<std::string_view> find_remote_marker(std::string_view out, std::string_view marker) {
    // The newline is part of the match, so a marker line cut off midway counts as absent. The
    // result is a view into `out`, which must outlive it.
    std::string line = "__CDW_" + std::string(marker) + "\n";
    auto at = out.find(line);
    if (at == std::string_view::npos) return std::nullopt;
    return out.substr(at + line.size());
}

// Records are parted at a newline followed by “/”, not at each newline. A file name can hold a
// newline but no slash, so “/x… a\nb\n/!end\n” still gives two records, the first with its name
// intact.
std::vector<std::string_view> split_result_records(std::string_view text) {
    std::vector<std::string_view> records;
    if (!text.starts_with('/')) return records;
    text.remove_prefix(1);
    std::size_t start = 0;
    for (;;) {
        auto at = text.find("\n/", start);
        if (at == std::string_view::npos) break;
        records.push_back(text.substr(start, at - start));
        start = at + 2;
    }
    auto last = text.substr(start);
    if (last.ends_with('\n')) last.remove_suffix(1);
    records.push_back(last);
    return records;
}

// The first “!” record decides, even if the run timed out afterwards. A word such as “o”, left
// from a cut “ok”, is an error. A returned word can itself be “fail” or “denied”, so a caller must
// look at it and not just at success.
Result<std::string> script_outcome(const CappedOutput& output, std::string_view marker) {
    auto after = find_remote_marker(output.stdout_text, marker);
    if (!after) return fail(no_marker_error(output));
    for (auto record : split_result_records(*after)) {
        if (!record.starts_with('!')) continue;
        std::string word(record.substr(1));
        if (known_word(word)) return word;
        break;
    }
    return fail(output.timed_out ? "The host didn't finish in time — refresh to see what changed."
                                 : "The host's answer was cut off — refresh to see what changed.");
}

std::optional<RemoteEntry> parse_entry_record(std::string_view record, int radix) {
    std::string_view parts[3];
    // Only the first three spaces separate fields; what is left is the name, which may hold spaces
    // of its own.
    for (auto& part : parts) {
        auto space = record.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        part = record.substr(0, space);
        record.remove_prefix(space + 1);
    }
    RemoteEntry entry;
    entry.name = std::string(record);
    std::uint32_t mode = 0;
    auto [mode_end, mode_error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), mode, radix);
    // The number must fill the whole field, so trailing letters, an empty field or an overflow
    // reject the record.
    if (parts[0].empty() || mode_error != std::errc() || mode_end != parts[0].data() + parts[0].size()) return std::nullopt;
    if (parts[1] != "-") {
        auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), entry.size);
        if (parts[1].empty() || error != std::errc() || end != parts[1].data() + parts[1].size()) return std::nullopt;
    }
    if (parts[2] != "-") {
        std::int64_t time = 0;
        auto [end, error] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), time);
        if (parts[2].empty() || error != std::errc() || end != parts[2].data() + parts[2].size()) return std::nullopt;
        entry.modified = time;
    }
    if (!plain_name(entry.name)) return std::nullopt;
    // The file type sits in the four bits above the permissions: hex 81a4 and octal 100644 are the
    // same number and give 8, a file; octal 40755 gives 4, a folder.
    switch ((mode >> 12) & 0xF) {
        case 0xA: entry.kind = "symlink"; break;
        case 8: entry.kind = "file"; break;
        case 4: entry.kind = "dir"; entry.isDir = true; break;
        default: entry.kind = "other";
    }
    return entry;
}

// Entries are handed out only once “end” is reached, so a listing that broke off is never shown as
// a complete folder. Output cut at its cap is reported as too many entries before anything is
// parsed.
ListingResult read_listing(const CappedOutput& output, std::string_view marker) {
    if (output.stdout_cut) return ListingTooMany{};
    auto after = find_remote_marker(output.stdout_text, marker);
    if (!after) return ListingNoMarker{};
    std::set<std::string, std::less<>> link_dirs;
    std::vector<RemoteEntry> entries;
    for (auto record : split_result_records(*after)) {
        if (record.starts_with('D')) {
            if (plain_name(record.substr(1))) link_dirs.emplace(record.substr(1));
        } else if (record.starts_with('!')) {
            std::string word(record.substr(1));
            if (word != "end") {
                if (known_word(word)) return ListingWord{word};
                return ListingNoResult{};
            }
            // Done at the end, when every “D” record is in. The kind is checked too, so a name
            // marks a folder link only if its own entry says symlink.
            for (auto& e : entries) e.linkDir = e.kind == "symlink" && link_dirs.contains(e.name);
            listing_order(entries);
            return entries;
        } else if (record.starts_with('x') || record.starts_with('o')) {
            // An entry that doesn't parse is left out and the rest of the listing is kept.
            if (auto entry = parse_entry_record(record.substr(1), record[0] == 'x' ? 16 : 8))
                entries.push_back(std::move(*entry));
        }
    }
    return ListingNoResult{};
}

// Goes from the surest cause to the vaguest: a timeout, then a sign-in or host key the user must
// settle, then a host without sh, then ssh's own last line. The phrases are lower case because
// they are searched in lowered text.
std::string no_marker_error(const CappedOutput& output) {
    if (output.timed_out) return "The host didn't answer in time.";
    if (auto need = needs_terminal_text(output.stderr_text)) return *need;
    std::string lower = ascii_lower(output.stderr_text);
    for (auto phrase : {"is not recognized", "sh: not found", "sh: command not found"})
        if (lower.find(phrase) != std::string::npos)
            return "This host has no POSIX shell (sh) — Files works with Linux, macOS and BSD hosts.";
    if (auto line = last_nonempty_line(output.stderr_text)) return *line;
    return "The host closed the connection without running anything.";
}

std::string sftp_also_failed_error(const CappedOutput& output, std::string_view sftp_error) {
    // A sign-in or host key problem that SFTP met is told alone, since the user has to settle it
    // before either way can work.
    if (auto need = needs_terminal_text(sftp_error)) return *need;
    std::string m = no_marker_error(output);
    while (m.ends_with('.')) m.pop_back();
    // With its final period stripped, the first error runs on into this clause: “The host didn't
    // answer in time, and SFTP didn't work either: …”.
    if (auto line = last_nonempty_line(sftp_error)) return m + ", and SFTP didn't work either: " + *line;
    return m + ", and SFTP didn't work either.";
}

}  // namespace caldrow
