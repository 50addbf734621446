/*
 * Checks how stop_groups ends process groups whose leaders obey or ignore SIGTERM. start_family
 * forks a leader and a grandchild, stop() wraps the leader in a GroupStop, and the tests time the
 * call, then look at the wait status which the callback saved. A Family must stay in place while
 * its GroupStop is in use, since the callback holds a pointer to it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>

#include "proc/process_group.h"
#include "support/processes.h"

namespace caldrow {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child leading a process group of its own, with a grandchild in that group that ignores
// SIGTERM; both have set up their signals by the time this returns.
struct Family {
    pid_t child = -1;
    pid_t grandchild = -1;
    std::optional<int> status;

    GroupStop stop() {
        return GroupStop{child, [this] {
            int raw = 0;
            // WNOHANG makes waitpid give 0 while the child runs and -1 on an error; both leave
            // status empty and return false.
            if (::waitpid(child, &raw, WNOHANG) != child) return false;
            status = raw;
            return true;
        }};
    }
};

Family start_family(bool child_ignores_term) {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    const pid_t pid = ::fork();
    // The group is made before the inner fork, so the grandchild is born into it.
    if (pid == 0) {
        ::setpgid(0, 0);
        if (child_ignores_term) ::signal(SIGTERM, SIG_IGN);
        pid_t inner = ::fork();
        if (inner == 0) {
            ::signal(SIGTERM, SIG_IGN);
            for (;;) ::pause();
        }
        (void)!::write(ready[1], &inner, sizeof inner);
        for (;;) ::pause();
    }
    Family family;
    family.child = pid;
    (void)!::read(ready[0], &family.grandchild, sizeof family.grandchild);
    ::close(ready[0]);
    ::close(ready[1]);
    return family;
}

TEST(StopGroups, KillsAChildThatIgnoresTermWhenTheGraceRunsOut) {
    Family family = start_family(true);
    ASSERT_GT(family.child, 0);
    const auto start = Clock::now();
    stop_groups({family.stop()}, milliseconds(300));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    ASSERT_TRUE(family.status);
    EXPECT_TRUE(WIFSIGNALED(*family.status));
    EXPECT_EQ(WTERMSIG(*family.status), SIGKILL);
    EXPECT_TRUE(testing::ends_within(family.grandchild, milliseconds(1000)));  // the whole group went
}

TEST(StopGroups, ReapsAChildThatStopsAtOnceAndClearsItsGroup) {
    Family family = start_family(false);
    ASSERT_GT(family.child, 0);
    const auto start = Clock::now();
    stop_groups({family.stop()}, std::chrono::seconds(30));
    // Far below the 30 s grace, so the call must return once the child is reaped.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(family.status);
    EXPECT_EQ(WTERMSIG(*family.status), SIGTERM);
    // It ignored SIGTERM, but the closing SIGKILL reached it.
    EXPECT_TRUE(testing::ends_within(family.grandchild, milliseconds(1000)));
}

TEST(StopGroups, StubbornChildrenShareOneGrace) {
    std::vector<Family> families;
    for (int i = 0; i < 6; ++i) families.push_back(start_family(true));
    std::vector<GroupStop> stops;
    // stop() is called after the vector has all its elements: growing it later would move them and
    // leave the callbacks' pointers dangling.
    for (auto& family : families) {
        ASSERT_GT(family.child, 0);
        stops.push_back(family.stop());
    }
    const auto start = Clock::now();
    stop_groups(stops, milliseconds(600));
    const auto took = Clock::now() - start;
    // Six graces in a row would take 6 x 600 = 3600 ms, well over the upper limit.
    EXPECT_GE(took, milliseconds(600));
    EXPECT_LT(took, milliseconds(1500));  // one grace, not one each
    for (const auto& family : families) {
        EXPECT_TRUE(family.status);
        EXPECT_TRUE(testing::ends_within(family.grandchild, milliseconds(1000)));
    }
}

}  // namespace
}  // namespace caldrow
