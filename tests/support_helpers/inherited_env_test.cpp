/*
 * Checks that a variable set for the web view shows up in this process but is withheld from the
 * programs it starts for the user. The first test steps prepare three variables, then the lists
 * and a real child process are compared with them.
 */
#include "support/inherited_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "proc/deadline.h"
#include "support/env_guard.h"

namespace caldrow::testing {
namespace {

bool has(const std::vector<std::string>& list, const std::string& item) { return std::ranges::find(list, item) != list.end(); }

bool inherits(const std::string& entry) { return has(inherited_environment_entries(), entry); }

TEST(InheritedEnvironment, LeavesOutWhatTheAppSetForItsWebViewAndKeepsTheUsersOwn) {
    EnvGuard env({"CALDROW_TUNING_OWN", "CALDROW_TUNING_USERS", "CALDROW_TUNING_PLAIN"});
    // One variable starts unset and two start with a value, whatever environment the tests run in.
    unsetenv("CALDROW_TUNING_OWN");
    setenv("CALDROW_TUNING_USERS", "theirs", 1);
    setenv("CALDROW_TUNING_PLAIN", "plain", 1);

    set_for_web_view("CALDROW_TUNING_OWN", "1");
    // This one already has a value, so the call leaves it alone and doesn't record it as the web
    // view's.
    set_for_web_view("CALDROW_TUNING_USERS", "1");

    // This process and the web view's processes it starts see both ...
    EXPECT_STREQ(std::getenv("CALDROW_TUNING_OWN"), "1");
    EXPECT_STREQ(std::getenv("CALDROW_TUNING_USERS"), "theirs");
    EXPECT_TRUE(has(web_view_variables(), "CALDROW_TUNING_OWN"));
    EXPECT_FALSE(has(web_view_variables(), "CALDROW_TUNING_USERS"));
    // ... the user's programs only what was theirs.
    EXPECT_FALSE(std::ranges::any_of(inherited_environment(), [](const auto& e) { return e.first == "CALDROW_TUNING_OWN"; }));
    EXPECT_TRUE(inherits("CALDROW_TUNING_USERS=theirs"));
    EXPECT_TRUE(inherits("CALDROW_TUNING_PLAIN=plain"));

    // A real child started with the inherited environment.
    auto child = run_with_deadline(ChildCommand{"sh", {"-c", "echo \"${CALDROW_TUNING_OWN-unset} ${CALDROW_TUNING_USERS-unset}\""}, {}, {}, {}, {}}, 10);
    ASSERT_TRUE(child) << child.error().message;
    // The shell's ${NAME-unset} prints "unset" only for a variable that is missing, so an empty
    // value left behind would fail here.
    EXPECT_EQ(child->stdout_bytes, "unset theirs\n");
}

}  // namespace
}  // namespace caldrow::testing
