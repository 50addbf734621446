/*
 * Sends crash events and session marks as Sentry envelopes from one process-wide client. An event
 * is completed with id, time and release, then counted, scrubbed, written as an envelope and
 * queued for the sender thread, which posts one envelope at a time. The client's mutex guards the
 * shared state, and the sender has its own for the queue. Capturing and forwarding do nothing
 * until a start has made a sender, and again after a close. Breadcrumbs are only stored, to go out
 * with a later event that brings none.
 */
#include "crash_reports/client.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "crash_reports/scrub.h"
#include "support/http.h"
#include "support/timestamp.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

constexpr unsigned kEventsPerRun = 20;
constexpr std::size_t kBreadcrumbsKept = 100;
constexpr auto kShutdownTimeout = std::chrono::seconds(2);

const std::string& release_name() {
    static const std::string name = std::string("caldrow@") + CALDROW_VERSION;
    return name;
}

std::string iso_now() {
    const auto millis = now_millis();
    std::string text = format_sync_time(millis * 1000);
    // In an ISO time the date takes 10 characters, the T one and hh:mm:ss.mmm twelve, so cutting
    // at 23 ends after the milliseconds.
    return text.substr(0, 23) + "Z";
}

// "https://<key>@<host>/<project>" → where envelopes go and the key they are signed with.
struct Dsn {
    std::string text;
    std::string key;
    std::string envelope_url;
};

std::optional<Dsn> parse_dsn(const std::string& text) {
    // The last path part must be digits, the project; what stands before it is kept as a prefix.
    // Prefix sub and project 42 give the path /sub/api/42/envelope/, no prefix gives
    // /api/42/envelope/. Text that doesn't match in full yields no Dsn.
    static const RE2 pattern(R"(^(https?)://([0-9A-Za-z]+)@([^/@\s]+)/(?:(.*)/)?([0-9]+)$)");
    std::string scheme, key, host, prefix, project;
    if (!RE2::FullMatch(text, pattern, &scheme, &key, &host, &prefix, &project)) return std::nullopt;
    std::string path = prefix.empty() ? "" : "/" + prefix;
    return Dsn{text, key, scheme + "://" + host + path + "/api/" + project + "/envelope/"};
}

// Sends envelopes one after another on a thread of its own.
class Sender {
public:
    explicit Sender(Dsn dsn) : dsn_(std::move(dsn)), thread_([this] { run(); }) {}

    ~Sender() {
        {
            // Stopping doesn't discard the queue: run() returns only once it is empty, so a join
            // also waits for what is still queued.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // A send stuck past the shutdown timeout is left to end with the process.
        if (drained_) thread_.join();
        else thread_.detach();
    }

    const Dsn& dsn() const { return dsn_; }

    void enqueue(std::string envelope) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(envelope));
        }
        wake_.notify_all();
    }

    // Waits until everything queued was sent, at most `timeout`.
    void flush(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The outcome is kept for the destructor, which joins only a drained sender. It starts out
        // true, so a sender that was never flushed is joined.
        drained_ = idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::string envelope = std::move(queue_.front());
            queue_.pop_front();
            // Set before the lock is dropped: the queue may now be empty while this envelope is
            // still on its way, and flush() must not take that for done. Posting without the lock
            // keeps enqueue() from waiting on the network.
            sending_ = true;
            lock.unlock();
            post(envelope);
            lock.lock();
            sending_ = false;
            idle_.notify_all();
        }
    }

    void post(const std::string& envelope) {
        HttpRequest request;
        request.method = "POST";
        request.url = dsn_.envelope_url;
        request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                           {"X-Sentry-Auth", "Sentry sentry_version=7, sentry_client=caldrow/" CALDROW_VERSION
                                             ", sentry_key=" + dsn_.key}};
        request.body = envelope;
        // Reports are best effort: a failure is dropped, never retried into a loop.
        (void)HttpClient(std::chrono::seconds(10), HttpReach::web).send(request);
    }

    Dsn dsn_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool sending_ = false;
    bool stopping_ = false;
    bool drained_ = true;
    // Has to stay the last member: the thread starts inside the constructor and uses the mutex,
    // queue and flags, which are then already built.
    std::thread thread_;
};

struct Client {
    std::mutex mutex;
    bool configured = false;  // a report address exists in this build
    bool active = false;      // this run sends reports
    // Set only by a start that was active and had a valid address, and emptied by a close. The
    // sending paths test this, not `active`.
    std::unique_ptr<Sender> sender;
    std::string session_id;
    std::string session_started;
    std::deque<Json> breadcrumbs;
    std::atomic<unsigned> events{0};
};

Client& client() {
    static Client* instance = new Client;  // lives until the process ends
    return *instance;
}

// Writes a header line, then for each item a line with its type and byte length, followed by the
// payload. The length lets a reader take the payload as one block even when it holds line breaks.
// An empty event id is left out, as for a session.
std::string envelope_text(const std::string& dsn, const std::string& event_id,
                          const std::vector<std::pair<std::string, std::string>>& items) {
    Json header = {{"sent_at", iso_now()}, {"dsn", dsn}};
    if (!event_id.empty()) header["event_id"] = event_id;
    std::string out = header.dump() + "\n";
    for (const auto& [type, payload] : items) {
        out += Json{{"type", type}, {"length", payload.size()}}.dump() + "\n" + payload + "\n";
    }
    return out;
}

// The counting and scrubbing every event passes before it is sent; false drops it.
bool before_send(Client& c, Json& event) {
    // fetch_add returns the count before adding: the 20th event sees 19 and passes, the 21st sees
    // 20 and is dropped.
    if (c.events.fetch_add(1) >= kEventsPerRun) return false;
    scrub_event(event);
    return true;
}

// Fills what the client adds to every event of this run: id, time, release, the kept breadcrumbs.
void complete_event(Client& c, Json& event) {
    // An id that isn't a string is replaced, since the callers read it back as one. Needs c.mutex
    // held, because the breadcrumbs are read below.
    if (!event.contains("event_id") || !event["event_id"].is_string()) event["event_id"] = uuid_v4_simple();
    if (!event.contains("timestamp")) event["timestamp"] = iso_now();
    if (!event.contains("platform")) event["platform"] = "native";
    event["release"] = release_name();
    event["environment"] = "production";
    if (!event.contains("breadcrumbs") && !c.breadcrumbs.empty()) {
        Json values = Json::array();
        for (const auto& crumb : c.breadcrumbs) values.push_back(crumb);
        event["breadcrumbs"] = Json{{"values", std::move(values)}};
    }
}

// Needs c.mutex held and a sender present. The start sends "ok" with init true, the close "exited"
// with init false; the same sid and start time tie the two together.
void send_session(Client& c, const char* status, bool init) {
    Json session = {{"sid", c.session_id},
                    {"init", init},
                    {"started", c.session_started},
                    {"timestamp", iso_now()},
                    {"status", status},
                    {"errors", 0},
                    {"attrs", {{"release", release_name()}, {"environment", "production"}}}};
    c.sender->enqueue(envelope_text(c.sender->dsn().text, "", {{"session", session.dump()}}));
}

// Reads one line of an envelope starting at `pos`.
std::string_view next_line(std::string_view text, std::size_t& pos) {
    // A last line without a line end stops at the text's size and leaves pos at size + 1, which
    // ends a loop on pos < size.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    return line;
}

[[noreturn]] void on_terminate() {
    std::string what = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "terminate called after throwing a non-standard exception";
        }
    }
    capture_crash_event(Json{{"level", "fatal"},
                             {"exception", {{"values", Json::array({{{"type", "std::terminate"}, {"value", what}}})}}}});
    // Queued events leave on another thread, so this waits for them, within the shutdown timeout,
    // before abort ends the process.
    close_crash_report_client();
    std::abort();
}

}  // namespace

bool crash_report_marker_present(const std::filesystem::path& data_dir) {
    // A failed stat counts as absent, so a link to nothing doesn't switch reports on.
    struct stat st {};
    return ::stat((data_dir / "crash-reports").c_str(), &st) == 0;
}

void start_crash_report_client(bool active, std::string dsn) {
    Client& c = client();
    std::unique_ptr<Sender> old;
    {
        std::lock_guard lock(c.mutex);
        // Taken out here but destroyed after the lock is released: its destructor may wait for
        // queued posts, and captures on other threads would wait with it.
        old = std::move(c.sender);
        c.events = 0;
        c.breadcrumbs.clear();
        c.configured = !dsn.empty();
        c.active = active;
        auto parsed = c.configured ? parse_dsn(dsn) : std::nullopt;
        if (c.configured && !parsed) std::fprintf(stderr, "caldrow: crash reports: the report address is not a DSN\n");
        if (active && parsed) {
            c.sender = std::make_unique<Sender>(std::move(*parsed));
            c.session_id = uuid_v4();
            c.session_started = iso_now();
            send_session(c, "ok", true);
            std::set_terminate(on_terminate);
        }
    }
    old.reset();
}

void close_crash_report_client() {
    Client& c = client();
    std::unique_ptr<Sender> sender;
    {
        std::lock_guard lock(c.mutex);
        if (!c.sender) return;
        // The session's end must be queued while c.sender is still set. Moving the sender out then
        // turns a second close and later captures into no-ops, and the flush runs without the
        // client's lock.
        send_session(c, "exited", false);
        sender = std::move(c.sender);
    }
    sender->flush(kShutdownTimeout);
}

bool crash_reports_available() {
    std::lock_guard lock(client().mutex);
    return client().configured;
}

bool crash_reports_active() {
    std::lock_guard lock(client().mutex);
    return client().active;
}

void capture_crash_event(Json event) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    if (!c.sender || !event.is_object()) return;
    complete_event(c, event);
    if (!before_send(c, event)) return;
    const std::string id = event["event_id"].get<std::string>();
    c.sender->enqueue(envelope_text(c.sender->dsn().text, id, {{"event", event.dump()}}));
}

// Rebuilds the page's envelope instead of passing it on: its header is checked but replaced by a
// new one, and events are copied over after completing, counting and scrubbing. A missing header
// is an error; an unreadable item header just ends the reading, and dropped items are passed over
// silently.
Result<void> forward_crash_envelope(const std::string& envelope) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    if (!c.sender) return {};
    std::string_view text = envelope;
    std::size_t pos = 0;
    const Json header = Json::parse(next_line(text, pos), nullptr, false);
    if (!header.is_object()) return fail("the crash report envelope has no header");
    std::vector<std::pair<std::string, std::string>> items;
    std::string event_id;
    while (pos < text.size()) {
        const Json item = Json::parse(next_line(text, pos), nullptr, false);
        if (!item.is_object()) break;
        std::string_view payload;
        if (auto length = item.find("length"); length != item.end() && length->is_number_unsigned()) {
            // A declared length is cut to what is left: 500 with 120 bytes remaining takes 120,
            // and pos then lands past the end and stops the loop.
            const auto size = std::min<std::size_t>(length->get<std::size_t>(), text.size() - std::min(pos, text.size()));
            payload = text.substr(std::min(pos, text.size()), size);
            pos += size + 1;
        } else {
            payload = next_line(text, pos);
        }
        // Only events travel: they are the one kind the hooks can make safe.
        if (item.value("type", "") != "event") continue;
        Json event = Json::parse(payload, nullptr, false);
        if (!event.is_object()) continue;
        complete_event(c, event);
        if (!before_send(c, event)) continue;
        // With several events, the envelope header carries the id of the last one.
        event_id = event["event_id"].get<std::string>();
        items.emplace_back("event", event.dump());
    }
    if (!items.empty()) c.sender->enqueue(envelope_text(c.sender->dsn().text, event_id, items));
    return {};
}

Result<void> forward_crash_breadcrumb(const Json& breadcrumb) {
    Client& c = client();
    std::lock_guard lock(c.mutex);
    if (!c.sender || !breadcrumb.is_object()) return {};
    Json crumb = breadcrumb;
    scrub_breadcrumb(crumb);
    c.breadcrumbs.push_back(std::move(crumb));
    if (c.breadcrumbs.size() > kBreadcrumbsKept) c.breadcrumbs.pop_front();
    return {};
}

}  // namespace caldrow
