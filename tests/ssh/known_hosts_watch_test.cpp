#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "proc/deadline.h"
#include "ssh/known_hosts_watch.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

// Counts the watch's calls and waits for the next one.
struct Changes {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;

    void add() {
        std::lock_guard hold(mutex);
        ++count;
        arrived.notify_all();
    }
    bool reach(int wanted) {
        std::unique_lock hold(mutex);
        return arrived.wait_for(hold, std::chrono::seconds(10), [&] { return count >= wanted; });
    }
};

// A key accepted in a terminal (appended), one forgotten with ssh-keygen -R (a copy moved over
// the file), and the folder made after the watch began, as on a first ssh ever.
TEST(KnownHostsWatch, SeesAKeyAcceptedOrForgottenEvenInAFolderMadeLater) {
    testing::TempDir dir;
    const auto ssh = dir.path() / ".ssh";
    const auto known = ssh / "known_hosts";
    Changes changes;
    KnownHostsWatch watch(known, [&] { changes.add(); });

    std::filesystem::create_directory(ssh);
    std::ofstream(known) << "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    ASSERT_TRUE(changes.reach(1));
    const int before = changes.count;
    std::ofstream(known, std::ios::app) << "other ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    ASSERT_TRUE(changes.reach(before + 1));
    const int appended = changes.count;
    ChildCommand forget{"/usr/bin/ssh-keygen", {"-f", known.string(), "-R", "other"}};
    auto ran = run_with_deadline(forget, 20);
    ASSERT_TRUE(ran && ran->exit_code() == 0);
    EXPECT_TRUE(changes.reach(appended + 1));
}

}  // namespace
}  // namespace caldrow
