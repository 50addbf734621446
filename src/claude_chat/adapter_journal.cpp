#include "claude_chat/adapter_journal.h"

namespace caldrow {

AdapterJournal::AdapterJournal(std::string options) : options_(std::move(options)) { keep(options_); }

std::uint64_t AdapterJournal::agent_line(const std::string& line) {
    keep(line);
    if (kept_) lines_.push_back(line);
    return numbered_++;
}

bool AdapterJournal::page_input(std::uint64_t after, std::string line) {
    if (after > numbered_) return false;
    keep(line);
    if (kept_) inputs_.push_back({after, std::move(line)});
    return true;
}

AdapterJournalCopy AdapterJournal::copy(std::uint64_t unseen_from) const {
    return {options_, lines_, inputs_, written_, unseen_from};
}

void AdapterJournal::keep(std::string_view text) {
    if (!kept_) return;
    // A Codex turn is mostly lines of a few dozen bytes, each its own string: what they hold
    // beside their text weighs as much as the text.
    bytes_ += sizeof(std::string) + text.size();
    if (bytes_ <= kAdapterJournalCap) return;
    kept_ = false;
    lines_ = {};
    inputs_ = {};
    options_ = {};
}

}  // namespace caldrow
