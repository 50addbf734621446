#pragma once
// What a page needs to take over a chat it speaks to its agent for through an adapter of its own
// (Codex, ACP): that adapter held the conversation's state, and it died with the page's web
// process. An adapter is a function of its inputs, so a new one fed the same inputs in the same
// order comes to the same state and says the same things. The journal keeps those inputs: the
// options the adapter was made with, every line of the agent, every message of the page with how
// many of the agent's lines the adapter had read before it, and how many lines the adapter had
// written to the agent (the new adapter writes only what comes after them).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

// Past this, a journal is let go and its chat can only be restarted after a crash: a chat's
// memory doesn't grow with its length without bound.
inline constexpr std::size_t kAdapterJournalCap = 32 * 1024 * 1024;

struct AdapterInput {
    std::uint64_t after = 0;  // the agent's lines the adapter had read before it
    std::string line;
};

// A journal's contents, as a page that adopts the chat is given them.
struct AdapterJournalCopy {
    std::string options;
    std::vector<std::string> lines;
    std::vector<AdapterInput> inputs;
    std::uint64_t written = 0;
    // Lines from this one on came while no page showed the chat.
    std::uint64_t unseen_from = 0;
};

// Not locked: its chat's outlet guards it.
class AdapterJournal {
public:
    explicit AdapterJournal(std::string options);

    // One line of the agent, which goes to the page under the number answered (from 0).
    std::uint64_t agent_line(const std::string& line);
    // A message of the page to the adapter; false when `after` names lines the agent didn't print.
    bool page_input(std::uint64_t after, std::string line);
    // The adapter wrote a line to the agent.
    void wrote_line() { ++written_; }

    // Whether it still holds every input (it lets go past the cap).
    bool kept() const { return kept_; }
    std::uint64_t line_count() const { return numbered_; }
    AdapterJournalCopy copy(std::uint64_t unseen_from) const;

private:
    void keep(std::string_view text);

    std::string options_;
    std::vector<std::string> lines_;
    std::vector<AdapterInput> inputs_;
    std::uint64_t numbered_ = 0;  // counts on once let go, so numbers never repeat
    std::uint64_t written_ = 0;
    std::size_t bytes_ = 0;
    bool kept_ = true;
};

}  // namespace caldrow
