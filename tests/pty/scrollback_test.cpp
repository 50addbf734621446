#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "pty/reader.h"
#include "pty/scrollback_store.h"
#include "pty_fixture.h"
#include "support/mount_namespace.h"
#include "support/test_files.h"

namespace caldrow::testing {
namespace {

namespace fs = std::filesystem;

TEST(ScrollbackRing, KeepsTheNewestBytesAcrossWraps) {
    ScrollbackRing ring;
    std::string all;
    // Uneven pieces so that the ring wraps at every offset.
    for (int i = 0; all.size() < 3 * kScrollbackCapacity; ++i) {
        std::string piece(static_cast<std::size_t>(1 + (i * 7919) % 9000), static_cast<char>('a' + i % 26));
        ring.append(piece);
        all += piece;
        ASSERT_EQ(ring.copy(), all.substr(all.size() > kScrollbackCapacity ? all.size() - kScrollbackCapacity : 0));
    }
    ring.append(std::string(kScrollbackCapacity + 5, 'z'));
    EXPECT_EQ(ring.copy(), std::string(kScrollbackCapacity, 'z'));
}

TEST(ScrollbackNames, SanitiseEachCharacterOnce) {
    EXPECT_EQ(scrollback_name("ses-1-abc"), "ses-1-abc");
    EXPECT_EQ(scrollback_name("a.b"), "a_b");
    EXPECT_EQ(scrollback_name("a_b"), "a_b");
    EXPECT_EQ(scrollback_name("a\xC3\xB1" "b"), "a_b");
    EXPECT_EQ(scrollback_name("\xF0\x9F\x98\x80/x"), "__x");
}

using ScrollbackTest = PtyTest;

TEST_F(ScrollbackTest, RingsAreSavedLoadedAndForgotten) {
    // 300,000 bytes of output: the ring answers the last 262,144.
    ASSERT_TRUE(create("big", Json{{"argv", {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' y; printf END"}}}).ok);
    ASSERT_TRUE(wait_exit("big"));
    std::string printed = snapshot().output["big"];
    ASSERT_EQ(printed.size(), 300003u);
    auto loaded = h.call("pty_load_scrollback", Json{{"id", "big"}});
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(bytes_of(loaded.value), printed.substr(printed.size() - kScrollbackCapacity));

    // Nothing printed: nothing saved, no file.
    EXPECT_EQ(h.call("pty_save_scrollback", Json{{"id", "silent"}}).value, Json());
    EXPECT_FALSE(fs::exists(scrollback_path("silent")));

    auto saved = h.call("pty_save_scrollback", Json{{"id", "big"}});
    ASSERT_TRUE(saved.ok) << saved.error();
    EXPECT_EQ(read_text(scrollback_path("big")), printed.substr(printed.size() - kScrollbackCapacity));
    struct stat st {};
    ASSERT_EQ(stat(scrollback_path("big").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kill("big");
    EXPECT_FALSE(fs::exists(scrollback_path("big")));
    EXPECT_EQ(h.call("pty_load_scrollback", Json{{"id", "big"}}).value, Json::array());
    EXPECT_TRUE(h.call("pty_kill", Json{{"id", "big"}}).ok);
}

TEST_F(ScrollbackTest, WhatIsReplayedAfterARestartIsByteForByteWhatWasPrinted) {
    // Long lines, carriage-return rewrites, escape sequences and multi-byte characters, past the
    // ring's capacity so that it wraps, in chunks of every size the reader happens to get.
    const char* script =
        "i=0; while [ $i -lt 3000 ]; do "
        "printf '%05d \303\274n\303\257 \342\200\224 \033[1mbold\033[0m 10%%\r20%%\r30%% ' $i; "
        "printf '%0120d\n' $i; i=$((i+1)); done; printf 'END\033[K'";
    ASSERT_TRUE(create("mixed", Json{{"argv", {"/bin/sh", "-c", script}}}).ok);
    ASSERT_TRUE(wait_exit("mixed"));
    const std::string printed = snapshot().output["mixed"];
    ASSERT_GT(printed.size(), kScrollbackCapacity);
    const std::string tail = printed.substr(printed.size() - kScrollbackCapacity);
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "mixed"}}).value), tail);
    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "mixed"}}).ok);
    Harness restarted;
    EXPECT_EQ(bytes_of(restarted.call("pty_load_scrollback", Json{{"id", "mixed"}}).value), tail);
}

// One run of the program: the page loads the session's saved scrollback and starts the session
// again under the same id; it prints, and the shutdown saves it while it runs. Answers what the
// load gave.
std::string run_once(const std::string& id, const std::string& script, const std::string& printed_last) {
    Harness run;
    const std::string restored = bytes_of(run.call("pty_load_scrollback", Json{{"id", id}}).value);
    auto made = run.call("pty_create", Json{{"id", id}, {"cols", 80}, {"rows", 24},
                                            {"argv", {"/bin/sh", "-c", script + "; exec cat"}}});
    EXPECT_TRUE(made.ok) << made.error();
    EXPECT_TRUE(poll_until([&] { return run.state.get<ScrollbackStore>().copy(id).value_or("").ends_with(printed_last); },
                           std::chrono::seconds(30)));
    save_all_scrollback(run.state.get<PtyState>(), run.state.get<ScrollbackStore>());
    // The reader uses this run's state until it ends: end the session (Ctrl+D to cat) and wait.
    EXPECT_TRUE(run.call("pty_write", Json{{"id", id}, {"data", "\x04"}}).ok);
    EXPECT_TRUE(poll_until([&] { return !run.events.named("pty-exit").empty() && live_pty_readers() == 0; },
                           std::chrono::seconds(30)));
    return restored;
}

TEST_F(ScrollbackTest, WhatARestartRestoredIsKeptByTheNextSaveUpToTheCap) {
    const std::string seam(kRestartSeam);
    EXPECT_EQ(run_once("s", "printf first-run", "first-run"), "");
    EXPECT_EQ(run_once("s", "printf second-run", "second-run"), "first-run");
    EXPECT_EQ(run_once("s", "printf third-run", "third-run"), "first-run" + seam + "second-run");
    // However many restarts, the file keeps the newest bytes up to the cap.
    const std::string big = "head -c 300000 /dev/zero | tr '\\0' y; printf END";
    EXPECT_EQ(run_once("s", big, "yEND"), "first-run" + seam + "second-run" + seam + "third-run");
    const std::string capped = run_once("s", "printf after", "after");
    EXPECT_EQ(capped.size(), kScrollbackCapacity);
    EXPECT_TRUE(capped == std::string(kScrollbackCapacity - 3, 'y') + "END") << capped.substr(0, 40);
    const std::string kept = read_text(scrollback_path("s"));
    EXPECT_EQ(kept.size(), kScrollbackCapacity);
    EXPECT_TRUE(kept == std::string(kScrollbackCapacity - 8 - seam.size(), 'y') + "END" + seam + "after") << kept.substr(0, 40);
}

TEST_F(ScrollbackTest, AViewReplacingASessionLeftBeforeAReloadKeepsWhatItReplayed) {
    fs::create_directories(scrollback_dir());
    std::ofstream(scrollback_path("r")) << "restored;";
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "r"}}).value), "restored;");
    ASSERT_TRUE(create("r", Json{{"argv", {"/bin/sh", "-c", "printf before-reload; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("r", "before-reload"));

    // The reloaded page replays the ring, then ends the leftover and starts its own session.
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "r"}}).value),
              "restored;" + std::string(kRestartSeam) + "before-reload");
    ASSERT_TRUE(h.call("pty_kill", Json{{"id", "r"}, {"keepScrollback", true}}).ok);
    ASSERT_TRUE(wait_exit("r"));
    ASSERT_TRUE(create("r", Json{{"argv", {"/bin/sh", "-c", "printf after-reload; exec cat"}}}).ok);
    ASSERT_TRUE(poll_until([&] { return h.state.get<ScrollbackStore>().copy("r").value_or("").ends_with("after-reload"); },
                           std::chrono::seconds(30)));

    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "r"}}).ok);
    const std::string saved = read_text(scrollback_path("r"));
    EXPECT_TRUE(saved.starts_with("restored;" + std::string(kRestartSeam) + "before-reload")) << saved;
    EXPECT_TRUE(saved.ends_with("after-reload")) << saved;
}

TEST_F(ScrollbackTest, AFileOfAnEarlierRunIsLoadedAndALinkIsNeverWrittenThrough) {
    fs::create_directories(scrollback_dir());
    std::ofstream(scrollback_path("old-1")) << "from before\x1b[0m";
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "old-1"}}).value), "from before\x1b[0m");

    ASSERT_TRUE(create("linked", Json{{"argv", {"/bin/echo", "hello"}}}).ok);
    ASSERT_TRUE(wait_exit("linked"));
    const fs::path victim = home.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, scrollback_path("linked"));
    auto reply = h.call("pty_save_scrollback", Json{{"id", "linked"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.error().find("symlink"), std::string::npos) << reply.error();
    EXPECT_EQ(read_text(victim), "keep");
}

TEST_F(ScrollbackTest, PruneKeepsTheLiveAndOtherFiles) {
    fs::create_directories(scrollback_dir());
    for (const char* name : {"ses-1-abc.log", "ses-2-abc.log", "a_b.log", "notes.txt", "ses-3.LOG"}) {
        std::ofstream(scrollback_dir() / name) << "x";
    }
    ASSERT_TRUE(h.call("scrollback_prune", Json{{"alive", {"ses-1-abc", "a.b"}}}).ok);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(scrollback_dir())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"ses-1-abc.log", "a_b.log", "notes.txt", "ses-3.LOG"}));

    ASSERT_TRUE(h.call("scrollback_prune", Json{{"alive", Json::array()}}).ok);
    left.clear();
    for (const auto& entry : fs::directory_iterator(scrollback_dir())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "ses-3.LOG"}));

    fs::remove_all(scrollback_dir());
    EXPECT_TRUE(h.call("scrollback_prune", Json{{"alive", Json::array()}}).ok);
}

TEST_F(ScrollbackTest, ShutdownSavesEveryLiveSession) {
    ASSERT_TRUE(create("live", Json{{"argv", {"/bin/sh", "-c", "echo alive; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("live", "alive"));
    save_all_scrollback(h.state.get<PtyState>(), h.state.get<ScrollbackStore>());
    EXPECT_EQ(read_text(scrollback_path("live")), "alive\r\n");
}

TEST_F(ScrollbackTest, ASaveOnAFullDiskSaysWhichFileAndTheShutdownSaysSoOnStandardError) {
    ASSERT_TRUE(create("full", Json{{"argv", {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' y; echo; echo END; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("full", "END"));
    fs::create_directories(scrollback_dir());
    const fs::path errors = home.path() / "stderr.txt";
    auto answer = on_full_disk(scrollback_dir(), 32 * 1024, [&] {
        auto saved = h.call("pty_save_scrollback", Json{{"id", "full"}});
        // Standard error of the shutdown's save, caught in a file outside the full disk.
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        save_all_scrollback(h.state.get<PtyState>(), h.state.get<ScrollbackStore>());
        return saved.ok ? std::string("saved") : saved.error();
    });
    if (!answer) GTEST_SKIP() << "no mount namespace here";
    const std::string sentence = "The terminal's scrollback wasn't saved: no space left on the disk holding " +
                                 scrollback_path("full").string() + " — free some space and try again";
    EXPECT_EQ(*answer, sentence);
    EXPECT_EQ(read_text(errors), "caldrow: " + sentence + "\n");
}

TEST_F(ScrollbackTest, AClearedScrollbackStaysClearedAfterARestart) {
    ASSERT_TRUE(create("cl", Json{{"argv", {"/bin/sh", "-c", "echo token-123; read line; echo after"}}}).ok);
    ASSERT_TRUE(wait_output_contains("cl", "token-123"));
    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "cl"}}).ok);
    ASSERT_TRUE(fs::exists(scrollback_path("cl")));

    auto cleared = h.call("pty_clear_scrollback", Json{{"id", "cl"}});
    ASSERT_TRUE(cleared.ok) << cleared.error();
    EXPECT_FALSE(fs::exists(scrollback_path("cl")));
    EXPECT_EQ(h.call("pty_load_scrollback", Json{{"id", "cl"}}).value, Json::array());

    // What the session prints afterwards is kept as before, and only that.
    write("cl", "\n");
    ASSERT_TRUE(wait_exit("cl"));
    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "cl"}}).ok);
    Harness restarted;
    const std::string reloaded = bytes_of(restarted.call("pty_load_scrollback", Json{{"id", "cl"}}).value);
    EXPECT_NE(reloaded.find("after"), std::string::npos);
    EXPECT_EQ(reloaded.find("token-123"), std::string::npos);

    // Clearing a session that never printed anything is no error.
    EXPECT_TRUE(h.call("pty_clear_scrollback", Json{{"id", "never"}}).ok);
}

}  // namespace
}  // namespace caldrow::testing
