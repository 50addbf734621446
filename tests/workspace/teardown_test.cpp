/*
 * Checks that the stop functions reach whichever callback was installed, and do nothing when there
 * is none.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/state.h"
#include "workspace/teardown.h"

namespace caldrow {
namespace {

std::optional<std::string> last_stopped;
// Turns a missing id into "<all>", so a call without an id differs from no call.
void record_stop(StateRegistry&, const std::optional<std::string>& id) { last_stopped = id.value_or("<all>"); }

TEST(WorkspaceStoppers, RunWhatTheModulesInstalled) {
    StateRegistry state;
    stop_forwards(state, std::string("w"));  // nothing installed: nothing happens
    EXPECT_FALSE(last_stopped);
    install_chat_stopper(record_stop);
    stop_workspace_chats(state, std::nullopt);
    EXPECT_EQ(last_stopped, "<all>");
    install_terminal_closer(record_stop);
    close_workspace_terminals(state, "w");
    EXPECT_EQ(last_stopped, "w");
    // The installers take no StateRegistry, so clear the callbacks by hand.
    install_chat_stopper(nullptr);
    install_terminal_closer(nullptr);
}

}  // namespace
}  // namespace caldrow
