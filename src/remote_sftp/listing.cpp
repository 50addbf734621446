/*
 * Turns the text lines sftp prints for a listing or a working-directory query into typed values.
 * parse_listing looks at the first non-blank line to decide whether it holds entries or an error,
 * passes lines through parse_ls_line, glues stray lines back onto the preceding name, and then
 * filters names. Dates without a year are placed relative to the `now` the caller passes in, so
 * parsing reads no clock and keeps no state between calls. Ordering and JSON output are separate
 * steps that work on the finished entries.
 */
#include "remote_sftp/listing.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "support/text.h"
#include "support/timestamp.h"

namespace caldrow {
namespace {

// The whole field must be a number: "12a", an empty field, a lone "+" and a value beyond 64 bits
// return false. A minus sign fails too, because from_chars doesn't accept one for unsigned types.
bool read_u64(std::string_view text, std::uint64_t& out) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The month is checked first because it indexes the length table. 29 February passes for 2000 and
// 2024 but not for 1900.
bool valid_date(std::int64_t year, unsigned month, unsigned day) {
    if (month < 1 || month > 12 || day < 1) return false;
    static const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap ? 1u : 0u);
}

// The printed fields are taken as UTC; no zone offset is applied.
std::int64_t unix_time(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60;
}

// The year of a date printed without one: this year, else last year, whichever is not in the future.
std::optional<std::int64_t> pick_year(std::int64_t now, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    // Division is rounded down for times before 1970: for now = -1, (-1 - 86399) / 86400 gives day
    // -1, while plain division would give day 0.
    std::int64_t year = civil_from_days(now >= 0 ? now / 86400 : (now - 86399) / 86400).year;
    if (hour > 23 || minute > 59) return std::nullopt;
    for (std::int64_t y : {year, year - 1}) {
        // 29 February is skipped in a year that lacks it, so last year still gets its turn.
        if (!valid_date(y, month, day)) continue;
        std::int64_t t = unix_time(y, month, day, hour, minute);
        // A minute of slack lets a file just written on a host whose clock runs slightly ahead
        // keep this year instead of falling back to last year.
        if (t <= now + 60) return t;
    }
    return std::nullopt;
}

// Skips spaces from `at`, then takes the field up to the next space, which must be there.
std::optional<std::string_view> take_field(std::string_view line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') ++at;
    // A field that ends the line is refused, since a name must still follow. On success `at` rests
    // on the space after the field, not past it.
    auto end = line.find(' ', at);
    if (end == std::string_view::npos || end == at) return std::nullopt;
    auto field = line.substr(at, end - at);
    at = end;
    return field;
}

}  // namespace

Json remote_entries_json(const std::vector<RemoteEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries) {
        out.push_back({{"name", e.name},
                       {"isDir", e.isDir},
                       {"size", e.size},
                       {"modified", e.modified ? Json(*e.modified) : Json(nullptr)},
                       {"kind", e.kind},
                       {"linkDir", e.linkDir}});
    }
    return out;
}

std::optional<SftpEntry> parse_ls_line(std::string_view line, std::int64_t now) {
    // Eleven characters are the type letter, nine permission letters and one more character, which
    // may be any ASCII byte.
    if (line.size() < 11) return std::nullopt;
    SftpEntry entry;
    switch (line[0]) {
        case 'd': entry.kind = "dir"; break;
        case '-': entry.kind = "file"; break;
        case 'l': entry.kind = "symlink"; break;
        case '?': case 'D': case 'b': case 'c': case 'p': case 's': case 'w': entry.kind = "other"; break;
        default: return std::nullopt;
    }
    for (std::size_t i = 1; i < 10; ++i)
        if (std::string_view("-rwxsStTlL").find(line[i]) == std::string_view::npos) return std::nullopt;
    if (static_cast<unsigned char>(line[10]) >= 0x80) return std::nullopt;
    // Skips the link count, owner and group, which must be present but aren't kept.
    std::size_t at = 11;
    for (int i = 0; i < 3; ++i)
        if (!take_field(line, at)) return std::nullopt;
    auto size = take_field(line, at);
    if (!size || !read_u64(*size, entry.size)) return std::nullopt;
    ++at;  // the space after the size
    // Two spaces after the size mean the date column is empty: "120  notes" gives the name "notes"
    // and no time.
    if (at < line.size() && line[at] == ' ') {
        entry.name = std::string(line.substr(at + 1));
        return entry;
    }
    static const std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (line.size() < at + 7) return std::nullopt;
    auto month_it = std::find(std::begin(months), std::end(months), line.substr(at, 3));
    if (month_it == std::end(months) || line[at + 3] != ' ' || line[at + 6] != ' ') return std::nullopt;
    const unsigned month = static_cast<unsigned>(month_it - std::begin(months)) + 1;
    std::string_view day_field = line.substr(at + 4, 2);
    while (!day_field.empty() && day_field.front() == ' ') day_field.remove_prefix(1);
    std::uint64_t day = 0;
    if (day_field.empty() || day_field.front() == '+' || !read_u64(day_field, day)) return std::nullopt;
    at += 7;
    // The time form takes six characters, as in "14:05 ". The name starts right after that one
    // space, so further leading spaces stay part of it.
    if (line.size() >= at + 6 && line[at + 2] == ':' && line[at + 5] == ' ') {
        std::string_view hh = line.substr(at, 2), mm = line.substr(at + 3, 2);
        if (!is_digit(hh[0]) || !is_digit(hh[1]) || !is_digit(mm[0]) || !is_digit(mm[1])) return std::nullopt;
        unsigned hour = (hh[0] - '0') * 10 + (hh[1] - '0'), minute = (mm[0] - '0') * 10 + (mm[1] - '0');
        // Capping at 99 keeps a huge day from wrapping into a valid one when narrowed. An
        // impossible date leaves the time empty, but the entry is kept.
        entry.modified = pick_year(now, month, static_cast<unsigned>(std::min<std::uint64_t>(day, 99)), hour, minute);
        entry.name = std::string(line.substr(at + 6));
        return entry;
    }
    // The year form has an extra space, as in "Jan  5  2023 a.txt", and gives midnight of that
    // day.
    if (at < line.size() && line[at] == ' ') {
        std::size_t digits = at + 1;
        while (digits < line.size() && is_digit(line[digits])) ++digits;
        if (digits == at + 1 || digits >= line.size() || line[digits] != ' ') return std::nullopt;
        std::int32_t year = 0;
        auto text = line.substr(at + 1, digits - at - 1);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), year);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        if (day <= 31 && valid_date(year, month, static_cast<unsigned>(day)))
            entry.modified = unix_time(year, month, static_cast<unsigned>(day), 0, 0);
        entry.name = std::string(line.substr(digits + 1));
        return entry;
    }
    return std::nullopt;
}

std::variant<std::vector<RemoteEntry>, SftpStatus> parse_listing(const std::vector<std::string>& lines, std::int64_t now) {
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !trim_unicode(l).empty(); });
    std::vector<SftpEntry> parsed;
    if (first == lines.end()) return std::vector<RemoteEntry>{};
    // A first line that isn't an entry makes the whole output a status, even if entries follow it.
    if (!parse_ls_line(*first, now)) return classify_sftp_output(lines);
    for (const auto& line : lines) {
        if (auto entry = parse_ls_line(line, now)) parsed.push_back(std::move(*entry));
        else if (!parsed.empty()) parsed.back().name += "\n" + line;
    }
    std::vector<RemoteEntry> out;
    for (auto& e : parsed) {
        // Names are checked after stray lines were joined on, so a slash in a later part of a name
        // also drops the entry. What remains can be used as a single path component.
        if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos) continue;
        // isDir stays false for a link to a folder; linkDir starts false because a listing line
        // can't tell where the link leads.
        out.push_back({std::move(e.name), e.kind == "dir", e.size, e.modified, e.kind, false});
    }
    return out;
}

std::optional<std::string> parse_pwd(const std::vector<std::string>& lines) {
    constexpr std::string_view prefix = "Remote working directory: ";
    if (lines.empty() || !lines[0].starts_with(prefix)) return std::nullopt;
    std::string path = lines[0].substr(prefix.size());
    // Further lines are joined back with line breaks, as a folder's path may contain them.
    for (std::size_t i = 1; i < lines.size(); ++i) path += "\n" + lines[i];
    return path;
}

void listing_order(std::vector<RemoteEntry>& entries) {
    // Each name is lower-cased once and paired with its index. The entries must stay in place
    // until sorting ends, because the comparison reads isDir through those indexes.
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(unicode_lower(entries[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        bool da = entries[a.second].isDir, db = entries[b.second].isDir;
        if (da != db) return da;
        return a.first < b.first;
    });
    std::vector<RemoteEntry> sorted;
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

}  // namespace caldrow
