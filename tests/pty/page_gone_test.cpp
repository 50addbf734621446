// Terminals outlive a page whose web process died: a crash is not the user's Reload, and the page
// loaded in its place takes each session over as it runs, shown exactly from its ring on.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pty/pty_state.h"
#include "pty/scrollback_store.h"
#include "pty/session.h"
#include "pty_fixture.h"

namespace caldrow::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPageGoneToken = "0123456789abcdef0123456789abcdef";
// Counts for as long as it runs: a new shell would count from 0 again.
constexpr const char* kCountingLoop = "i=0; while :; do echo \"tick $i\"; i=$((i+1)); sleep 0.02; done\r";

// The ring's bytes without the grid marks it notes: the output as the page was sent it.
std::string without_grid_marks(const std::string& ring) {
    return std::regex_replace(ring, std::regex("\x1b_caldrow-grid;[0-9;]*\x1b\\\\"), "");
}

// The numbers of the "tick <n>" lines in `text`.
std::vector<int> tick_numbers(const std::string& text) {
    const std::string plain = without_grid_marks(text);
    std::vector<int> out;
    static const std::regex line("tick ([0-9]+)\r\n");
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), line); it != std::sregex_iterator(); ++it) {
        out.push_back(std::stoi((*it)[1]));
    }
    return out;
}

class PageGoneTest : public PtyTest {
protected:
    PageGoneTest() { setenv("SHELL", "/bin/sh", 1); }

    PtyState& ptys() { return h.state.get<PtyState>(); }

    std::string load(const std::string& id) {
        auto reply = h.call("pty_load_scrollback", Json{{"id", id}});
        EXPECT_TRUE(reply.ok) << reply.error();
        return bytes_of(reply.value);
    }
};

TEST_F(PageGoneTest, AReloadFindsTheSessionItMustEndButAfterACrashTheNextPageTakesItOverAsItRuns) {
    ASSERT_TRUE(create("loop", Json{{"launchToken", kPageGoneToken}}).ok);
    write("loop", kCountingLoop);
    ASSERT_TRUE(wait_output_contains("loop", "tick 5\r\n"));
    // The user's Reload: the new page's view finds the session and ends it itself.
    EXPECT_EQ(create("loop").error(), "session already exists: loop");

    ASSERT_EQ(hold_sessions_for_next_page(ptys()), 1u);
    EXPECT_TRUE(held_for_next_page(ptys(), "loop"));
    // What the gone page was sent is all it gets: the rest waits for the next page.
    const std::string sent = snapshot().output["loop"];
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(snapshot().output["loop"], sent);
    // The next page names the terminal its next start opens on: this one runs on all the same.
    ASSERT_TRUE(h.call("start_terminal_set", Json{{"id", "other"}, {"workspaceId", "w"}, {"cols", 80}, {"rows", 24},
                                                  {"launchToken", false}})
                    .ok);

    // The view shows the ring as the program drew it (no seam ends its modes), then takes the
    // session over, whatever token it would have started a shell with.
    const std::string shown = load("loop");
    EXPECT_EQ(shown.find("scrollback restored"), std::string::npos);
    EXPECT_EQ(without_grid_marks(shown), sent);
    auto taken = create("loop", Json{{"cols", 100}, {"rows", 30}, {"launchToken", nullptr}});
    ASSERT_TRUE(taken.ok) << taken.error();
    EXPECT_EQ(taken.value, (Json{{"launchToken", kPageGoneToken}, {"resumed", true}}));
    EXPECT_FALSE(held_for_next_page(ptys(), "loop"));

    // The loop counts on: what it printed while no page showed it, then what it prints now, with
    // nothing lost or shown twice between the ring and the live output.
    const int last = tick_numbers(sent).back();
    ASSERT_TRUE(wait_output_contains("loop", "tick " + std::to_string(last + 20) + "\r\n"));
    const std::string after = snapshot().output["loop"].substr(sent.size());
    const std::vector<int> seen = tick_numbers(shown + after);
    ASSERT_GT(seen.size(), 20u);
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1) << shown + after;
    EXPECT_EQ(seen.front(), 0);
    // Keys reach the same shell, at the grid of the view that shows it now.
    write("loop", "\x03stty size; echo \"same token $CALDROW_LAUNCH_TOKEN\"\r");
    EXPECT_TRUE(wait_output_contains("loop", "30 100"));
    EXPECT_TRUE(wait_output_contains("loop", std::string("same token ") + kPageGoneToken));
    // Taken over once: a later page is a page like any other.
    EXPECT_EQ(create("loop").error(), "session already exists: loop");
}

TEST_F(PageGoneTest, AReaderLeftWaitingForTheGonePageReadsOnAndWhatEndsMeanwhileIsInItsRing) {
    // More than the reader sends unacknowledged: it waits for a page that will never answer.
    ASSERT_TRUE(create("flood", Json{{"argv", {"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo; read _; echo done-printing"}}}).ok);
    ASSERT_TRUE(wait_paused("flood"));
    ASSERT_EQ(hold_sessions_for_next_page(ptys()), 1u);
    write("flood", "\r");
    // Ended while no page showed it: the end is told, and the next page's view replays its output.
    ASSERT_TRUE(wait_exit("flood", 30s));
    EXPECT_EQ(snapshot().output["flood"].find("done-printing"), std::string::npos);
    EXPECT_FALSE(held_for_next_page(ptys(), "flood"));
    EXPECT_NE(load("flood").find("done-printing"), std::string::npos);
}

TEST_F(PageGoneTest, ATerminalAStartOpenedAndNoViewShowedYetStillWaitsForItsOwnKindOfView) {
    SpawnRequest request{"first", 80, 24, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
    ASSERT_TRUE(spawn_pty_session(ptys(), h.state.get<ScrollbackStore>(), h.events, request, std::nullopt));
    EXPECT_EQ(hold_sessions_for_next_page(ptys()), 0u);
    EXPECT_FALSE(held_for_next_page(ptys(), "first"));
    EXPECT_EQ(create("first", Json{{"argv", {"/bin/sh"}}}).error(), "session already exists: first");
    auto taken = create("first");
    ASSERT_TRUE(taken.ok) << taken.error();
    EXPECT_EQ(taken.value, (Json{{"launchToken", nullptr}}));
}

}  // namespace
}  // namespace caldrow::testing
