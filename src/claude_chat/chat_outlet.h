#pragma once
// Where one chat's output goes: to the page, under the start token the page knows the chat by;
// or, while no page shows the chat (the page's web process died), into a hold for the page loaded
// in its place, which adopts the running chat under a token of its own and is sent what it missed
// first. The relay and the adoption meet under one lock, so every line goes either to the page
// that is gone or to the one that adopts, once. A question for the user that the gone page had and
// didn't answer (may a tool run?) goes to the next page again: the agent waits for its answer.
// A chat the page speaks to through an adapter of its own keeps a journal instead, which the
// adopting page rebuilds its adapter from; each of its lines goes with its number.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_chat/adapter_journal.h"
#include "core/pace.h"

namespace caldrow {

class Emitter;

// How a message the page gave a chat's adapter was taken: kept in its journal, or refused for a
// chat the page has no adapter for (no_chat: none of that id) or for an `after` past the lines the
// agent printed.
enum class AdapterInputOutcome { taken, no_chat, no_journal, past_the_agent };

// What a page that adopts a chat learns of it beyond its lines.
struct ChatAdoption {
    // The agent works on a turn: a user message went to it since its last result.
    bool working = false;
    // An adapter's chat: everything its adapter was given, for the new one (the lines that came
    // meanwhile are among them, not sent apart).
    std::optional<AdapterJournalCopy> journal;
};

class ChatOutlet {
public:
    explicit ChatOutlet(std::string token) : token_(std::move(token)) {}
    // An adapter's chat, journaled from its start; `adapter_options` are the page's, kept as given.
    ChatOutlet(std::string token, std::string adapter_options) : token_(std::move(token)), journal_(std::in_place, std::move(adapter_options)) {}

    // One JSON line of the agent, as a "chat-event" {id, token, line}, or kept while held.
    // Answers whether it was sent.
    bool relay(Emitter& events, const std::string& id, const std::string& line);
    // A line the page sends the agent, read before it goes (so that the turn's result can't come
    // first) and before any lock is taken: a user message starts a turn or joins the one running;
    // an answer settles the question it names.
    struct PageLine {
        bool starts_turn = false;
        std::string answers;  // the request id, or empty
    };
    static PageLine read_page_line(std::string_view line);
    void from_page(const PageLine& line);
    // A message the page gave the chat's adapter after it had read `after` of the agent's lines.
    AdapterInputOutcome adapter_input(std::uint64_t after, std::string line);
    // The token the page knows the chat by now, for its other events ("chat-exit"): one that ends
    // while held is no longer there to adopt, and the next page starts it afresh.
    std::string token() const;

    // Whether a view of the chat is on screen. Out of sight, the lines of a turn's progress wait
    // up to a second for the page's next delivery; its result and the requests of either side,
    // which someone waits for, don't.
    void set_on_screen(bool shown);

    // The page that showed the chat is gone: what comes from here on waits for the next one.
    void hold();
    bool held() const;
    // The next page takes the chat over under `token`: the lines it missed go out first, in order,
    // then the rest as they come. Answers nothing, changing nothing, when the chat isn't held or
    // its journal was let go.
    std::optional<ChatAdoption> adopt(Emitter& events, const std::string& id, std::string token);

private:
    void send(Emitter& events, const std::string& id, const std::string& line, Pace pace,
              std::optional<std::uint64_t> number = std::nullopt) const;

    mutable std::mutex mutex_;
    std::string token_;
    bool held_ = false;
    bool working_ = false;
    std::atomic<bool> out_of_sight_ = false;
    std::vector<std::string> lines_;  // kept while held; bounded by the chat's flow control
    // The agent's questions for the user not answered yet, by request id, with whether a page was
    // sent them (else they wait among lines_).
    struct Ask {
        std::string line;
        bool sent;
    };
    std::map<std::string, Ask, std::less<>> asks_;
    std::optional<AdapterJournal> journal_;
    std::uint64_t held_from_ = 0;  // the journal's first line no page was sent
};

}  // namespace caldrow
