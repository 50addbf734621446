/*
 * Searches session transcripts for a query and returns the hits as JSON, newest session first.
 * search_transcripts lists the candidate files, lets ParallelScans read them on several threads
 * and takes the results in list order, so skipping copies and stopping at the hit limit don't
 * depend on which thread finishes first. Each scan goes from raw lines through pieces_of to
 * SearchQuery::match. The generation counter and the time budget are checked both by the reader
 * and inside the scans. Hits without a workspace are assigned to one by working folder at the end,
 * or dropped.
 */
#include "chat_search/search.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "chat_search/line_scan.h"
#include "chat_search/query.h"
#include "claude_chat/session_summary.h"
#include "claude_chat/transcripts.h"
#include "proc/unique_fd.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace caldrow {
namespace {

using Clock = std::chrono::steady_clock;

// The most passages a hit shows, and also the most scan_session stores in each of its two lists.
constexpr std::size_t kShownMatches = 4;
// Tool text is cut to this length before matching, so a term beyond it isn't found.
constexpr std::size_t kToolPieceChars = 300;

// One transcript file to scan; `modified` is in milliseconds since the epoch and sets the search
// order.
struct Candidate {
    std::string workspace_id;
    std::string session_id;
    fs::path path;
    std::uint64_t modified = 0;
};

struct Match {
    std::size_t offset = 0;  // where its line starts in the transcript
    // Milliseconds since the epoch, or null when the line has no readable timestamp.
    Json at;
    MatchSnippet snippet;
    // A string or null; only strings take part in recognising copied passages.
    Json uuid;
    std::string role;
};

// A searchable part of one line, with the role "user", "assistant" or "tool".
struct Piece {
    std::string role;
    std::string text;
};

// An absent member and one of another type both give nothing, and nothing compares unequal to any
// literal, so callers can test the result against a string directly.
std::optional<std::string> text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A boolean member: nothing when absent or null; false in `ok` when it holds another type.
std::optional<bool> flag_member(const Json& object, const char* key, bool& ok) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) {
        // Sets `ok` only on failure, so one variable can collect the outcome of several calls.
        ok = false;
        return std::nullopt;
    }
    return it->get<bool>();
}

// The order of the keys is their precedence: an input with both "command" and "description" is
// summed up by its command. Blank values are passed over.
std::string input_summary(const Json& input) {
    if (!input.is_object()) return "";
    for (const char* key : {"command", "file_path", "notebook_path", "pattern", "url", "query", "skill", "description"}) {
        if (auto value = text_member(input, key); value && !trim_unicode(*value).empty()) return *value;
    }
    return "";
}

// The line's pieces; nothing when the line can't be read.
std::optional<std::vector<Piece>> pieces_of(std::string_view line, Json& parsed) {
    // `parsed` also goes back to the caller, which reads the timestamp and uuid from it; `content`
    // below points into it.
    parsed = parse_lenient(line).value_or(Json(nullptr));
    if (!parsed.is_object()) return std::nullopt;
    bool ok = true;
    const auto meta = flag_member(parsed, "isMeta", ok);
    const auto sidechain = flag_member(parsed, "isSidechain", ok);
    const auto compact = flag_member(parsed, "isCompactSummary", ok);
    // A flag of the wrong type makes the whole line unreadable, rather than being taken as false.
    if (!ok) return std::nullopt;
    std::vector<Piece> out;
    const auto type = text_member(parsed, "type");
    // A readable line with nothing to search gives an empty list, not nullopt.
    if (sidechain.value_or(false) || !type) return out;
    const Json* content = nullptr;
    if (auto m = parsed.find("message"); m != parsed.end() && m->is_object()) {
        if (auto c = m->find("content"); c != m->end()) content = &*c;
    }
    if (*type == "assistant") {
        if (!content || !content->is_array()) return out;
        for (const auto& block : *content) {
            if (!block.is_object()) continue;
            const auto block_type = text_member(block, "type");
            if (block_type == "tool_use") {
                if (auto name = text_member(block, "name")) {
                    const auto input = block.find("input");
                    const std::string summary = input != block.end() ? input_summary(*input) : std::string();
                    // A tool call is searched as one text such as "Bash: ls -la", or by its name
                    // alone when the input gives no summary.
                    std::string text = summary.empty() ? *name : *name + ": " + summary;
                    out.push_back({"tool", std::string(utf8_prefix(text, kToolPieceChars))});
                }
            } else if (block_type == "text") {
                if (auto text = text_member(block, "text"); text && !trim_unicode(*text).empty()) {
                    out.push_back({"assistant", *text});
                }
            }
        }
    } else if (*type == "user") {
        // These lines have the user type but are left out of the search, along with compaction
        // summaries.
        if (meta.value_or(false) || compact.value_or(false) || text_member(parsed, "promptSource") == "system") return out;
        if (!content || !(content->is_string() || content->is_array())) return out;
        std::string text;
        std::size_t images = 0;
        if (content->is_string()) {
            text = content->get<std::string>();
        } else {
            for (const auto& block : *content) {
                if (!block.is_object()) continue;
                const auto block_type = text_member(block, "type");
                if (block_type == "image") ++images;
                if (block_type != "text") continue;
                if (auto t = text_member(block, "text")) {
                    // The line feed keeps the last word of one block from running into the first
                    // of the next.
                    if (!text.empty()) text += '\n';
                    text += *t;
                }
            }
        }
        auto prompt = clean_prompt_text(text, images);
        // A prompt that comes out as just the image placeholder has no words of its own to find.
        if (prompt && *prompt != "(image)") out.push_back({"user", *prompt});
    }
    return out;
}

// Milliseconds since the epoch of an RFC 3339 date and time; nothing before 1970 or unreadable.
std::optional<std::int64_t> rfc3339_millis(std::string_view t) {
    // Reads exactly n digits at a fixed position; nothing when the text is too short or holds
    // something else there.
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t k = at; k < at + n; ++k) {
            if (t[k] < '0' || t[k] > '9') return std::nullopt;
            v = v * 10 + (t[k] - '0');
        }
        return v;
    };
    auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
         second = digits(17, 2);
    // The length test stands before the indexing, and 20 guarantees a character at index 19, where
    // the fraction or the zone begins.
    if (!year || !month || !day || !hour || !minute || !second || t.size() < 20 || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':') {
        return std::nullopt;
    }
    // Second 60 is allowed for leap seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t i = 19;
    std::int64_t millis = 0;
    if (t[i] == '.') {
        ++i;
        const std::size_t first = i;
        // Goes 100, 10, 1 and then 0, so digits after the third are read but add nothing: ".1234"
        // gives 123 ms.
        int scale = 100;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            millis += (t[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
        ++i;
    } else {
        auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
        // Reading t[i + 3] is in bounds here, since `om` was found and so the text reaches at
        // least i + 6.
        if (i >= t.size() || (t[i] != '+' && t[i] != '-') || !oh || !om || t[i + 3] != ':') return std::nullopt;
        // Seconds ahead of UTC, subtracted below: "+02:00" gives 7200.
        offset = (*oh * 60 + *om) * 60 * (t[i] == '-' ? -1 : 1);
        i += 6;
    }
    // Text after the zone makes the whole timestamp unreadable.
    if (i != t.size()) return std::nullopt;
    // Days from the civil date (Howard Hinnant's algorithm).
    const int y = *year - (*month <= 2);
    // Years are counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era
    // 4, yoe 369, doy 306 and doe 135080, so days is 584388 + 135080 - 719468 = 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    const std::int64_t ms = ((days * 86400 + *hour * 3600 + *minute * 60 + *second) - offset) * 1000 + millis;
    if (ms < 0) return std::nullopt;
    return ms;
}

// Looks exactly two levels down, for session files in the direct subfolders of each root. A folder
// that can't be read is passed over without failing the search.
std::vector<Candidate> list_candidates(const std::vector<SearchRoot>& roots) {
    std::vector<Candidate> out;
    std::vector<fs::path> seen;
    for (const auto& root : roots) {
        std::error_code ec;
        // Roots that lead to the same folder are listed once, and the first one keeps its
        // workspace id; callers should therefore put roots with an id before those without.
        fs::path canonical = fs::canonical(root.projects, ec);
        if (ec) canonical = root.projects;
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(canonical);
        for (fs::directory_iterator it(root.projects, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e;
            // is_directory follows links, so linked folders need the second test to be left out.
            if (!it->is_directory(e) || it->is_symlink(e)) continue;
            for (fs::directory_iterator file(it->path(), e), fend; !e && file != fend; file.increment(e)) {
                const std::string name = file->path().filename().string();
                // A session id of 36 characters plus ".jsonl" makes 42.
                if (name.size() != 42 || !name.ends_with(".jsonl") || !is_session_id(name.substr(0, 36))) continue;
                struct stat st {};
                // lstat doesn't follow links, so a linked transcript isn't a regular file here and
                // is skipped.
                if (::lstat(file->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                // Times before 1970 become 0, as the field is unsigned.
                const std::uint64_t ms = st.st_mtim.tv_sec < 0 ? 0
                                                               : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
                out.push_back({root.workspace_id, name.substr(0, 36), file->path(), ms});
            }
        }
    }
    // Newest first, so a search cut short has covered the latest sessions; equal times keep their
    // listing order.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    return out;
}

// What one session's transcript holds for the query: its first passages and how many there are.
struct SessionScan {
    // Why the scan ended early. Passages found before a stop stay in the lists.
    enum class Stop { none, cancelled, time } stop = Stop::none;
    std::vector<Match> kept;   // user and assistant passages
    std::vector<Match> tools;  // tool passages
    // Counts matching pieces of both kinds, including those not stored; it is a lower bound when
    // the scan ends early.
    std::size_t total = 0;
};

// Collects the matching passages of one transcript. `buffer` belongs to the calling thread and is
// reused between files, so its grown size carries over.
SessionScan scan_session(const fs::path& path, const SearchQuery& query, std::string& buffer,
                         const std::function<SessionScan::Stop()>& stop_now) {
    static constexpr std::string_view kUser = "\"user\"";
    static constexpr std::string_view kAssistant = "\"assistant\"";
    SessionScan scan;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that can't be opened counts as a session without matches.
    if (!fd) return scan;
    const FragmentFinder* fragment = query.fragment() ? &*query.fragment() : nullptr;
    std::size_t lines = 0;
    // Stores the reason as it asks, so scan.stop tells the reader why the scan ended.
    auto go_on = [&] { return (scan.stop = stop_now()) == SessionScan::Stop::none; };
    scan_lines(fd.get(), fragment, buffer, go_on, [&](std::string_view line, std::size_t offset) {
        // Without a fragment every line comes here: look up now and then as well as between pieces.
        if (++lines % 64 == 0 && !go_on()) return false;
        // A cheap text test that spares the JSON parse for lines naming neither role; pieces_of
        // still decides by the real type.
        if (line.find(kUser) == std::string_view::npos && line.find(kAssistant) == std::string_view::npos) return true;
        Json parsed;
        auto pieces = pieces_of(line, parsed);
        if (!pieces) return true;
        for (auto& piece : *pieces) {
            // SearchQuery::match expects collapsed whitespace, as the query's words are split that
            // way too.
            auto snippet = query.match(collapse_whitespace(piece.text));
            if (!snippet) continue;
            ++scan.total;
            auto& list = piece.role == "tool" ? scan.tools : scan.kept;
            // The piece is already counted in total, which is how the hit learns that there is
            // more than it shows.
            if (list.size() >= kShownMatches) continue;
            Json at = nullptr;
            if (auto stamp = text_member(parsed, "timestamp")) {
                if (auto ms = rfc3339_millis(*stamp)) at = *ms;
            }
            auto uuid = text_member(parsed, "uuid");
            list.push_back({offset, at, std::move(*snippet), uuid ? Json(*uuid) : Json(nullptr), piece.role});
        }
        // Four user or assistant passages fill the hit, and a fifth match of either kind proves
        // there are more, so reading on would change nothing. Full tool passages alone don't stop
        // it, because later user or assistant passages take precedence over them.
        return !(scan.kept.size() >= kShownMatches && scan.total >= kShownMatches + 1);
    });
    return scan;
}

// Threads for scanning sessions side by side: the processors this program may run on, up to 8.
unsigned scan_threads(std::size_t sessions) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can be smaller than the machine's processor count; if it can't be read,
    // one thread is used.
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    // Also capped by the number of sessions: 16 processors and 3 sessions give 3 threads. An empty
    // list still gives one, which ends at once.
    return static_cast<unsigned>(std::clamp<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(cpus), 8), 1,
                                                         std::max<std::size_t>(sessions, 1)));
}

// Sessions scanned by a few threads, each taking the next unscanned one, and handed out in order,
// so results are the same as scanning one after another. Threads stop taking sessions once the
// reader is done with them.
class ParallelScans {
public:
    // Keeps references to the candidates and the query, so both must outlive this object.
    // `stop_now` is called from several threads at once.
    ParallelScans(const std::vector<Candidate>& candidates, const SearchQuery& query,
                  std::function<SessionScan::Stop()> stop_now)
        : candidates_(candidates), query_(query), stop_now_(std::move(stop_now)), slots_(candidates.size()) {
        const unsigned threads = scan_threads(candidates.size());
        // Started in the body, once the members that work() uses are initialised.
        for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    ~ParallelScans() {
        // Must be set before joining, or the threads would go on through the sessions still
        // waiting.
        finished_.store(true, std::memory_order_relaxed);
        threads_.clear();  // joins
    }
    ParallelScans(const ParallelScans&) = delete;
    ParallelScans& operator=(const ParallelScans&) = delete;

    // The scan of session `i`, waiting for it if needed; each session is taken once.
    SessionScan take(std::size_t i) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slots_[i].done; });
        // Moves the result out of its slot, so a second call for the same session would not get it
        // again.
        return std::move(slots_[i].scan);
    }

private:
    struct Slot {
        bool done = false;
        SessionScan scan;
    };

    // Each thread's loop: claim an index, scan without holding the lock, then store the result and
    // wake the reader.
    void work() {
        std::string buffer;
        for (;;) {
            // The atomic increment alone gives each index to one thread. Relaxed order is enough,
            // since results pass to the reader under the mutex.
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            // Leaving here with an index claimed leaves its slot undone. That harms nobody, as
            // finished_ is set only in the destructor, when no take() follows.
            if (i >= candidates_.size() || finished_.load(std::memory_order_relaxed)) return;
            // A scan the reader no longer waits for ends at its next piece.
            SessionScan scan = scan_session(candidates_[i].path, query_, buffer, [this] {
                return finished_.load(std::memory_order_relaxed) ? SessionScan::Stop::cancelled : stop_now_();
            });
            {
                std::lock_guard lock(mutex_);
                slots_[i] = {true, std::move(scan)};
            }
            ready_.notify_all();
        }
    }

    const std::vector<Candidate>& candidates_;
    const SearchQuery& query_;
    const std::function<SessionScan::Stop()> stop_now_;
    std::mutex mutex_;
    std::condition_variable ready_;
    // Sized once in the constructor; `done` and `scan` are touched only under mutex_.
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> finished_{false};
    // Declared last, so it would be destroyed, and its threads joined, before the members they
    // use.
    std::vector<std::jthread> threads_;
};

// Compares whole path components: "/work/app" holds "/work/app/src" but not "/work/application".
bool inside(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    if (!path.starts_with(folder)) return false;
    // The root folder needs its own case, since its slash is part of the prefix and the next
    // character of "/home" is 'h'.
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

}  // namespace

Json search_transcripts(const std::string& query_text, const std::vector<SearchRoot>& roots,
                        const std::vector<WorkspaceFolder>& workspaces, const std::atomic<std::uint64_t>& counter,
                        std::uint64_t generation, const SearchLimits& limits) {
    // A query that can't be parsed returns these empty values, not an error.
    Json result = Json::object();
    result["hits"] = Json::array();
    result["searched"] = 0;
    result["truncated"] = false;
    result["cancelled"] = false;
    auto query = SearchQuery::parse(query_text);
    if (!query) return result;

    const auto started = Clock::now();
    auto over_time = [&] { return Clock::now() - started > limits.budget; };
    // The counter leaves this search's generation as soon as another search takes a number.
    auto moved_on = [&] { return counter.load(std::memory_order_relaxed) != generation; };

    std::vector<Json> hits;
    std::unordered_set<std::string> reported_uuids;
    std::uint64_t searched = 0;
    bool truncated = false;
    bool cancelled = false;

    using Stop = SessionScan::Stop;
    // Declared before `scans`, so the threads are joined before the list they read is destroyed,
    // on each way out.
    const auto candidates = list_candidates(roots);
    ParallelScans scans(candidates, *query, [&] {
        // Being overtaken is tested before time, so a search that is both reports as cancelled.
        if (moved_on()) return Stop::cancelled;
        return over_time() ? Stop::time : Stop::none;
    });
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& candidate = candidates[i];
        // Tested only while a session is left, so reaching the limit on the very last one doesn't
        // count as truncated.
        if (hits.size() >= limits.max_hits) {
            truncated = true;
            break;
        }
        if (moved_on()) {
            cancelled = true;
            break;
        }
        if (over_time()) {
            truncated = true;
            break;
        }
        // Counted before the result is known, so a session whose scan was cut short is included.
        ++searched;
        auto [stop, kept, tools, total] = scans.take(i);

        // The partial passages of a cancelled scan are dropped; earlier hits stay in the result.
        if (stop == Stop::cancelled) {
            cancelled = true;
            break;
        }
        if (total == 0) {
            if (stop == Stop::time) {
                truncated = true;
                break;
            }
            continue;
        }
        // A session is a copy when each of its kept passages has a uuid already reported. The
        // newest session comes first and so is the one shown. A session with only tool passages is
        // not treated as a copy.
        bool copy = !kept.empty();
        for (const auto& match : kept) copy = copy && match.uuid.is_string() && reported_uuids.contains(match.uuid.get<std::string>());
        if (copy) {
            if (stop == Stop::time) {
                truncated = true;
                break;
            }
            continue;
        }
        for (const auto& match : kept) {
            if (match.uuid.is_string()) reported_uuids.insert(match.uuid.get<std::string>());
        }
        std::vector<Match> shown = std::move(kept);
        // Tool passages only fill the places left: 3 kept and 4 tool passages show 3 + 1.
        for (auto& match : tools) {
            if (shown.size() < kShownMatches) shown.push_back(std::move(match));
        }
        // Puts the two kinds back into transcript order; stable, as pieces of one line share an
        // offset.
        std::stable_sort(shown.begin(), shown.end(), [](const Match& a, const Match& b) { return a.offset < b.offset; });

        Json hit = Json::object();
        hit["workspaceId"] = candidate.workspace_id;
        hit["sessionId"] = candidate.session_id;
        const auto summary = read_session_summary(candidate.path);
        hit["cwd"] = summary && summary->cwd ? Json(*summary->cwd) : Json(nullptr);
        hit["title"] = summary && summary->title ? Json(*summary->title) : Json(nullptr);
        hit["firstPrompt"] = summary ? summary->first_prompt : std::string();
        hit["modifiedAt"] = candidate.modified;
        Json matches = Json::array();
        for (const auto& match : shown) {
            Json entry = Json::object();
            entry["role"] = match.role;
            entry["uuid"] = match.uuid;
            entry["at"] = match.at;
            entry["snippet"] = match.snippet.text;
            Json marks = Json::array();
            for (const auto& [s, e] : match.snippet.marks) marks.push_back(Json::array({s, e}));
            entry["marks"] = std::move(marks);
            matches.push_back(std::move(entry));
        }
        hit["matches"] = std::move(matches);
        // `total` may be a lower bound, but scan_session reads on until it exceeds the shown count
        // or the input ends or a stop comes.
        hit["more"] = shown.size() < total;
        hits.push_back(std::move(hit));
        // A scan stopped by time still gives its hit, and only then ends the search.
        if (stop == Stop::time) {
            truncated = true;
            break;
        }
    }

    // Hits from account folders belong to the workspace whose folder holds their working folder.
    for (auto& hit : hits) {
        if (!hit["workspaceId"].get_ref<const std::string&>().empty()) {
            result["hits"].push_back(std::move(hit));
            continue;
        }
        // Without a working folder there is nothing to assign the hit by, so it is left out.
        if (!hit["cwd"].is_string()) continue;
        const std::string& cwd = hit["cwd"].get_ref<const std::string&>();
        const WorkspaceFolder* owner = nullptr;
        for (const auto& workspace : workspaces) {
            if (!inside(cwd, workspace.folder)) continue;
            // The longest folder wins, and the later one on a tie: for "/work/app/src",
            // "/work/app" is chosen over "/work".
            if (!owner || workspace.folder.size() >= owner->folder.size()) owner = &workspace;
        }
        // Hits outside the given folders are dropped here, after counting towards max_hits, so the
        // result can hold fewer than the limit and still be truncated.
        if (!owner) continue;
        hit["workspaceId"] = owner->workspace_id;
        result["hits"].push_back(std::move(hit));
    }
    result["searched"] = searched;
    result["truncated"] = truncated;
    result["cancelled"] = cancelled;
    return result;
}

}  // namespace caldrow
