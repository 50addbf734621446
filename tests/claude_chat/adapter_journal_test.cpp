#include "claude_chat/adapter_journal.h"

#include <gtest/gtest.h>

namespace caldrow {
namespace {

// A long Codex turn streams its reply as many lines of a few dozen bytes: the cap weighs what
// each costs to keep, not only its text, or such a journal would hold well past it.
TEST(AdapterJournal, ManySmallLinesReachTheCapBeforeTheirTextDoes) {
    AdapterJournal journal("{}");
    const std::string delta(30, 'd');
    const std::size_t lines = kAdapterJournalCap / (sizeof(std::string) + delta.size()) + 1;
    ASSERT_LT(lines * delta.size(), kAdapterJournalCap);
    for (std::size_t i = 0; i < lines / 2; ++i) journal.agent_line(delta);
    EXPECT_TRUE(journal.kept());
    for (std::size_t i = lines / 2; i < lines; ++i) journal.agent_line(delta);
    EXPECT_FALSE(journal.kept());
    EXPECT_EQ(journal.line_count(), lines);
    EXPECT_TRUE(journal.copy(0).lines.empty());
}

}  // namespace
}  // namespace caldrow
