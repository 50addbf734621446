#include "claude_chat/adapter_journal.h"

namespace caldrow {

AdapterJournal::AdapterJournal(std::string options) : options_(std::move(options)) { keep(options_.size()); }

std::uint64_t AdapterJournal::agent_line(const std::string& line) {
    keep(line.size());
    if (kept_) lines_.push_back(line);
    return numbered_++;
}

bool AdapterJournal::page_input(std::uint64_t after, std::string line) {
    if (after > numbered_) return false;
    keep(line.size());
    if (kept_) inputs_.push_back({after, std::move(line)});
    return true;
}

AdapterJournalCopy AdapterJournal::copy(std::uint64_t unseen_from) const {
    return {options_, lines_, inputs_, written_, unseen_from};
}

void AdapterJournal::keep(std::size_t bytes) {
    if (!kept_) return;
    bytes_ += bytes;
    if (bytes_ <= kAdapterJournalCap) return;
    kept_ = false;
    lines_ = {};
    inputs_ = {};
    options_ = {};
}

}  // namespace caldrow
