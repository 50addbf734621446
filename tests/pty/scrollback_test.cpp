#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// Sessions of the fixture are made at 80x24.
const std::string kMark80 = grid_mark({80, 24});
const std::string kSeam(kRestartSeam);

TEST(ScrollbackRing, NotesEachGridWhereItWasTakenAndACutRingStartsAtAWholeLineAtItsGrid) {
    ScrollbackRing ring;
    ring.mark({80, 24});
    ring.mark({80, 24});  // the same grid again: no second mark
    ring.append("first\r\nsecond\r\n");
    ring.mark({120, 40});
    ring.append("wide\r\n");
    const std::string head = grid_mark({80, 24}) + "first\r\nsecond\r\n" + grid_mark({120, 40}) + "wide\r\n";
    EXPECT_EQ(ring.copy(), head);
    // Filled to the byte: nothing lost yet.
    const std::size_t room = kScrollbackCapacity - head.size();
    const std::string line = std::string(98, 'x') + "\r\n";
    const std::string filler = std::string(room % line.size(), 'f');
    ring.append(filler);
    for (std::size_t i = 0; i < room / line.size(); ++i) ring.append(line);
    ASSERT_EQ(ring.size(), kScrollbackCapacity);
    EXPECT_TRUE(ring.copy().starts_with(head));

    // Three bytes lost, inside the first mark: the copy starts at "second", drawn at 80 columns.
    ring.append("\x1b[1");
    EXPECT_TRUE(ring.copy().starts_with(grid_mark({80, 24}) + "second\r\n" + grid_mark({120, 40}) + "wide\r\n"))
        << ring.copy().substr(0, 60);
    // Lost into the wide mark: the copy starts at the next whole line, drawn at 120 columns.
    ring.append(std::string(grid_mark({80, 24}).size() + 16 - 3, 'k'));
    const std::string copy = ring.copy();
    EXPECT_TRUE(copy.starts_with(grid_mark({120, 40}) + filler + line)) << copy.substr(0, 60);
    EXPECT_LE(copy.size(), kScrollbackCapacity + kGridMarkRoom);
}

TEST(ScrollbackRing, ReadsTheMarksOfACopyAndLeavesLookalikesAsTheyAre) {
    const std::string lookalikes = std::string(kGridMarkHead) + "x;5\x1b\\" + std::string(kGridMarkHead) + "0;5\x1b\\" +
                                   std::string(kGridMarkHead) + "70000;5\x1b\\" + std::string(kGridMarkHead) + "7;5";
    ScrollbackRing ring;
    ring.append_marked(grid_mark({100, 30}) + "a\r\n" + lookalikes + "\r\n");
    ring.mark({100, 30});  // already the ring's grid: the mark read from the copy counts
    EXPECT_EQ(ring.copy(), grid_mark({100, 30}) + "a\r\n" + lookalikes + "\r\n");
    // The mark read is the one a cut ring starts with.
    const std::string line = std::string(98, 'z') + "\r\n";
    while (ring.size() < kScrollbackCapacity) ring.append(line);
    EXPECT_TRUE(ring.copy().starts_with(grid_mark({100, 30}) + "z")) << ring.copy().substr(0, 60);
}

// What a program prints in the shape of a mark is stored escaped, wherever the reads cut it.
TEST(ScrollbackRing, APrintedMarkIsEscapedAtEveryCut) {
    const std::string stem(kGridMarkStem);
    const std::string printed = "a" + stem + ";7;3\x1b\\b" + stem + "!c" + stem + "!!d" + stem + "e\x1b" + stem + ";";
    const std::string stored = "a" + stem + "!;7;3\x1b\\b" + stem + "!!c" + stem + "!!!d" + stem + "e\x1b" + stem + "!;";
    for (std::size_t cut = 0; cut <= printed.size(); ++cut) {
        SCOPED_TRACE(cut);
        ScrollbackRing ring;
        ring.append(printed.substr(0, cut));
        ring.append(printed.substr(cut));
        EXPECT_EQ(ring.copy(), stored);
        // Read back (a restart), it holds no mark, and stays as it was stored.
        ScrollbackRing again;
        again.append_marked(ring.copy());
        again.mark({7, 3});
        EXPECT_EQ(again.copy(), stored + grid_mark({7, 3}));
    }
    // A grid taken in the middle of a stem starts it afresh: what follows is no stem of the program's.
    ScrollbackRing ring;
    ring.append(stem.substr(0, 8));
    ring.mark({80, 24});
    ring.append(stem.substr(8) + ";7;3\x1b\\");
    EXPECT_EQ(ring.copy(), stem.substr(0, 8) + grid_mark({80, 24}) + stem.substr(8) + ";7;3\x1b\\");
}

TEST_F(ScrollbackTest, RingsAreSavedLoadedAndForgotten) {
    // 300,000 bytes of output: the ring holds the last 262,144, after the grid they were drawn at
    // (one endless line: nothing of it is dropped). A load is a view's replay: it ends with the
    // seam, which the ring then holds too.
    ASSERT_TRUE(create("big", Json{{"argv", {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' y; printf END"}}}).ok);
    ASSERT_TRUE(wait_exit("big"));
    std::string printed = snapshot().output["big"];
    ASSERT_EQ(printed.size(), 300003u);
    EXPECT_EQ(h.state.get<ScrollbackStore>().copy("big"), kMark80 + printed.substr(printed.size() - kScrollbackCapacity));
    auto loaded = h.call("pty_load_scrollback", Json{{"id", "big"}});
    ASSERT_TRUE(loaded.ok);
    const std::string replayed = kMark80 + printed.substr(printed.size() - (kScrollbackCapacity - kSeam.size())) + kSeam;
    EXPECT_EQ(bytes_of(loaded.value), replayed);

    // Nothing printed: nothing saved, no file.
    EXPECT_EQ(h.call("pty_save_scrollback", Json{{"id", "silent"}}).value, Json());
    EXPECT_FALSE(fs::exists(scrollback_path("silent")));

    auto saved = h.call("pty_save_scrollback", Json{{"id", "big"}});
    ASSERT_TRUE(saved.ok) << saved.error();
    EXPECT_EQ(read_text(scrollback_path("big")), replayed);
    struct stat st {};
    ASSERT_EQ(stat(scrollback_path("big").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kill("big");
    EXPECT_FALSE(fs::exists(scrollback_path("big")));
    EXPECT_EQ(h.call("pty_load_scrollback", Json{{"id", "big"}}).value, Json::array());
    EXPECT_TRUE(h.call("pty_kill", Json{{"id", "big"}}).ok);
}

TEST_F(ScrollbackTest, WhatIsReplayedAfterARestartIsWhatWasPrintedFromAWholeLineOnAtItsGrid) {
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
    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "mixed"}}).ok);
    Harness restarted;
    const std::string replayed = bytes_of(restarted.call("pty_load_scrollback", Json{{"id", "mixed"}}).value);
    ASSERT_TRUE(replayed.starts_with(kMark80) && replayed.ends_with(kSeam)) << replayed.substr(0, 40);
    const std::string kept = replayed.substr(kMark80.size(), replayed.size() - kMark80.size() - kSeam.size());
    // The newest bytes as printed, from the start of a line, less at most that line.
    EXPECT_TRUE(printed.ends_with(kept));
    EXPECT_EQ(printed[printed.size() - kept.size() - 1], '\n');
    EXPECT_GT(kept.size(), kScrollbackCapacity - 200);
    EXPECT_TRUE(kept.starts_with("0") || kept.starts_with("\303")) << kept.substr(0, 20);
}

// One run of the program: the page loads the session's saved scrollback and starts the session
// again under the same id at `grid`; it prints, and the shutdown saves it while it runs. Answers
// what the load gave.
std::string run_once(const std::string& id, const std::string& script, const std::string& printed_last,
                     TerminalGrid grid = {80, 24}) {
    Harness run;
    const std::string restored = bytes_of(run.call("pty_load_scrollback", Json{{"id", id}}).value);
    auto made = run.call("pty_create", Json{{"id", id}, {"cols", grid.cols}, {"rows", grid.rows},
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
    // Each restore's seam (and notice) is part of the next replay: every restart is drawn again.
    EXPECT_EQ(run_once("s", "printf first-run", "first-run"), "");
    EXPECT_EQ(run_once("s", "printf second-run", "second-run"), kMark80 + "first-run" + kSeam);
    EXPECT_EQ(run_once("s", "printf third-run", "third-run"), kMark80 + "first-run" + kSeam + "second-run" + kSeam);
    // However many restarts, the file keeps the newest bytes up to the cap.
    const std::string big = "head -c 300000 /dev/zero | tr '\\0' y; printf END";
    EXPECT_EQ(run_once("s", big, "yEND"), kMark80 + "first-run" + kSeam + "second-run" + kSeam + "third-run" + kSeam);
    const std::string capped = run_once("s", "printf after", "after");
    EXPECT_TRUE(capped == kMark80 + std::string(kScrollbackCapacity - 3 - kSeam.size(), 'y') + "END" + kSeam)
        << capped.substr(0, 40);
    const std::string kept = read_text(scrollback_path("s"));
    EXPECT_LE(kept.size(), kScrollbackCapacity + kGridMarkRoom);
    EXPECT_TRUE(kept == kMark80 + std::string(kScrollbackCapacity - 8 - kSeam.size(), 'y') + "END" + kSeam + "after")
        << kept.substr(0, 40);
}

TEST_F(ScrollbackTest, EveryGridOfEveryRunIsReplayedWhereItWasTaken) {
    // A run at 80x24 resized to 100x30, then a restart at 60x20: each run's output follows the
    // grid its view drew it at, across the restart seam.
    Harness first;
    auto made = first.call("pty_create", Json{{"id", "g"}, {"cols", 80}, {"rows", 24},
                                              {"argv", {"/bin/sh", "-c", "printf narrow; read x; printf wide; exec cat"}}});
    ASSERT_TRUE(made.ok) << made.error();
    ASSERT_TRUE(poll_until([&] { return first.state.get<ScrollbackStore>().copy("g").value_or("").ends_with("narrow"); },
                           std::chrono::seconds(30)));
    ASSERT_TRUE(first.call("pty_resize", Json{{"id", "g"}, {"cols", 100}, {"rows", 30}}).ok);
    ASSERT_TRUE(first.call("pty_write", Json{{"id", "g"}, {"data", "\n"}}).ok);
    ASSERT_TRUE(poll_until([&] { return first.state.get<ScrollbackStore>().copy("g").value_or("").ends_with("wide"); },
                           std::chrono::seconds(30)));
    save_all_scrollback(first.state.get<PtyState>(), first.state.get<ScrollbackStore>());
    ASSERT_TRUE(first.call("pty_kill", Json{{"id", "g"}, {"keepScrollback", true}}).ok);

    const std::string earlier = kMark80 + "narrow" + grid_mark({100, 30}) + "\r\nwide";
    EXPECT_EQ(run_once("g", "printf again", "again", {60, 20}), earlier + kSeam);
    EXPECT_EQ(read_text(scrollback_path("g")), earlier + kSeam + grid_mark({60, 20}) + "again");
}

TEST_F(ScrollbackTest, AViewReplacingASessionLeftBeforeAReloadKeepsWhatItReplayed) {
    fs::create_directories(scrollback_dir());
    std::ofstream(scrollback_path("r")) << "restored;";
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "r"}}).value), "restored;" + kSeam);
    ASSERT_TRUE(create("r", Json{{"argv", {"/bin/sh", "-c", "printf before-reload; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("r", "before-reload"));

    // The reloaded page replays the ring, then ends the leftover and starts its own session.
    const std::string replayed = "restored;" + kSeam + kMark80 + "before-reload" + kSeam;
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "r"}}).value), replayed);
    ASSERT_TRUE(h.call("pty_kill", Json{{"id", "r"}, {"keepScrollback", true}}).ok);
    ASSERT_TRUE(wait_exit("r"));
    ASSERT_TRUE(create("r", Json{{"argv", {"/bin/sh", "-c", "printf after-reload; exec cat"}}}).ok);
    ASSERT_TRUE(poll_until([&] { return h.state.get<ScrollbackStore>().copy("r").value_or("").ends_with("after-reload"); },
                           std::chrono::seconds(30)));

    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "r"}}).ok);
    EXPECT_EQ(read_text(scrollback_path("r")), replayed + "after-reload");
}

TEST_F(ScrollbackTest, AGridTakenBeforeAnyOutputMakesNoRingAndACutCharacterIsNotReplayed) {
    fs::create_directories(scrollback_dir());
    // Today's files, without marks, ending inside a three-byte character.
    std::ofstream(scrollback_path("cut")) << "dash \xe2\x80";
    h.state.get<ScrollbackStore>().set_grid("cut", {90, 30});
    EXPECT_EQ(h.state.get<ScrollbackStore>().copy("cut"), std::nullopt);
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "cut"}}).value), "dash " + kSeam);
    // The grid taken before the load comes after the seam, before the session's output.
    h.state.get<ScrollbackStore>().append("cut", "new");
    EXPECT_EQ(h.state.get<ScrollbackStore>().copy("cut"), "dash " + kSeam + grid_mark({90, 30}) + "new");
}

TEST_F(ScrollbackTest, ASessionStartedBeforeItsViewShowsOneRestoreAndNoneWithoutTheView) {
    fs::create_directories(scrollback_dir());
    std::ofstream(scrollback_path("early")) << kMark80 << "last run\r\n";
    auto& store = h.state.get<ScrollbackStore>();
    // The start seeds the ring from the file; the view's load then replays it with one seam.
    seed_session_scrollback(store, "early");
    seed_session_scrollback(store, "early");
    EXPECT_EQ(store.copy("early"), kMark80 + "last run\r\n");
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "early"}}).value), kMark80 + "last run\r\n" + kSeam);
    EXPECT_EQ(store.copy("early"), kMark80 + "last run\r\n" + kSeam);
}

TEST_F(ScrollbackTest, AFileOfAnEarlierRunIsLoadedAndALinkIsNeverWrittenThrough) {
    fs::create_directories(scrollback_dir());
    std::ofstream(scrollback_path("old-1")) << "from before\x1b[0m";
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "old-1"}}).value), "from before\x1b[0m" + kSeam);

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

TEST_F(ScrollbackTest, AProgramPrintingAMarkDecidesNoGridOfALaterRestore) {
    const std::string forged = "\x1b_caldrow-grid;7;3\x1b\\";
    const std::string escaped = "\x1b_caldrow-grid!;7;3\x1b\\";
    EXPECT_EQ(run_once("f", "printf 'a\\033_caldrow-grid;7;3\\033\\\\b'", "b"), "");
    EXPECT_EQ(run_once("f", "printf c", "c"), kMark80 + "a" + escaped + "b" + kSeam);
    EXPECT_EQ(run_once("f", "printf d", "d"), kMark80 + "a" + escaped + "b" + kSeam + "c" + kSeam);

    // A file of a build before the escape loads as it did: its marks are marks.
    const std::string old = grid_mark({100, 30}) + "x" + forged + "y";
    write_text(scrollback_path("old"), old);
    EXPECT_EQ(bytes_of(h.call("pty_load_scrollback", Json{{"id", "old"}}).value), old + kSeam);
}

// Whatever stands in a saved scrollback's place, the load neither hangs nor reads it: it shows
// nothing, and the thing goes aside so that the next save can be made.
TEST_F(ScrollbackTest, ASavedScrollbackThatIsNoRegularFileOrTooLargeIsSetAside) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } odd[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a link to a file", [this](const fs::path& p) {
             write_text(home.path() / "elsewhere", "theirs");
             fs::create_symlink(home.path() / "elsewhere", p);
         }},
        {"a file of 4 MiB", [](const fs::path& p) { write_text(p, std::string(4u << 20, 'x')); }},
    };
    fs::create_directories(scrollback_dir());
    int n = 0;
    for (const auto& c : odd) {
        SCOPED_TRACE(c.what);
        const std::string id = "odd-" + std::to_string(++n);
        c.make(scrollback_path(id));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(h.call("pty_load_scrollback", Json{{"id", id}}).value, Json::array());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(scrollback_path(id).string() + " isn't a file Caldrow can read"), std::string::npos) << said;
        EXPECT_EQ(corrupt_copies(scrollback_path(id)).size(), 1u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(scrollback_path(id))));
    }
    EXPECT_EQ(read_text(home.path() / "elsewhere"), "theirs");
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
    EXPECT_EQ(read_text(scrollback_path("live")), kMark80 + "alive\r\n");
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

TEST_F(ScrollbackTest, AClearKeepsWhatItLeftOnScreenOnDiskAtOnce) {
    ASSERT_TRUE(create("kp", Json{{"argv", {"/bin/sh", "-c", "echo secret-456; exec cat"}}}).ok);
    ASSERT_TRUE(wait_output_contains("kp", "secret-456"));
    ASSERT_TRUE(h.call("pty_save_scrollback", Json{{"id", "kp"}}).ok);
    const std::string prompt = "\x1b[0m\x1b[1;32m[demo]\x1b[0m $ \r\x1b[9C";
    auto cleared = h.call("pty_clear_scrollback", Json{{"id", "kp"}, {"kept", prompt}});
    ASSERT_TRUE(cleared.ok) << cleared.error();
    // The file holds the kept line at the session's grid, and nothing of what was cleared.
    EXPECT_EQ(read_text(scrollback_path("kp")), kMark80 + prompt);
    write("kp", "typed\n");
    ASSERT_TRUE(wait_output_contains("kp", "typed\r\ntyped"));
    EXPECT_EQ(h.state.get<ScrollbackStore>().copy("kp"), kMark80 + prompt + "typed\r\ntyped\r\n");

    auto refused = h.call("pty_clear_scrollback", Json{{"id", "kp"}, {"kept", std::string(kClearKeepCapacity + 1, 'x')}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "what a clear keeps is longer than a screen can show");
    EXPECT_EQ(read_text(scrollback_path("kp")), kMark80 + prompt);
}

}  // namespace
}  // namespace caldrow::testing
