// The board files: reading, limits, the writer and local.json.

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

#include "support/temp_home.h"
#include "support/test_files.h"
#include "tasks/board_files.h"
#include "tasks/board_lock.h"
#include "tasks/task_json.h"

namespace caldrow {
namespace {

using namespace caldrow::testing;
namespace fs = std::filesystem;

// Boards in a temporary folder are read and written through the real functions, and both the
// returned JSON and the files on disk are checked. A board is the .caldrow folder: one file per
// task under tasks, local.json with the next number and deletion marks, and a .gitignore. The
// fixture's write goes the user's way, checking the limits before calling the writer; tests that
// call write_task_board directly go the way of a sync merge, which isn't held to the board's
// total. Two small suites at the end cover the JSON helpers and the sync revision counter.
class BoardFiles : public ::testing::Test {
protected:
    fs::path tasks() const { return dir.path() / ".caldrow" / "tasks"; }
    fs::path board() const { return dir.path() / ".caldrow"; }
    // The result has two layers: an error, or success with an empty optional when there is no
    // board. This helper expects a board, so tests for either of the other outcomes call
    // read_task_board themselves.
    Json read() {
        auto text = read_task_board(dir.path().string());
        EXPECT_TRUE(text) << text.error().message;
        EXPECT_TRUE(text && *text);
        return Json::parse(**text);
    }
    // Ids in removed are deleted, and record decides whether they leave deletion marks: true for a
    // user's write, false for the sync engine's. A next value is stored as nextNum in local.json.
    Result<void> write(const Json& list, const std::vector<std::string>& removed = {},
                       std::optional<std::int64_t> next = std::nullopt, bool record = true) {
        auto files = task_files_from_list(list);
        EXPECT_TRUE(files);
        // A user's write, as tasks_write makes it: checked against the board's limits first.
        if (auto fits = check_board_fits(tasks(), *files, removed); !fits) return fits;
        return write_task_board(board(), tasks(), *files, removed, next, record);
    }
    TempHome home;
    TempDir dir;
};

TEST_F(BoardFiles, NoBoardEmptyBoardAndFileNames) {
    auto none = read_task_board(dir.path().string());
    ASSERT_TRUE(none);
    // A missing board is a success without a value, so callers can tell it from both an error and
    // an empty board.
    EXPECT_FALSE(*none);

    fs::create_directories(tasks());
    EXPECT_EQ(read(), Json::parse(R"({"version":1,"tasks":[],"broken":[]})"));

    // Three outcomes are mixed here. The first two are tasks; a.JSON, notes.txt and the hidden
    // .x.json are passed over in silence; the space and the exclamation mark make a .json file
    // that is reported as broken.
    for (const char* name : {"a.json", "A-1_b.json", "a.JSON", "notes.txt", ".x.json", "x y.json", "bad!.json"}) {
        write_text(tasks() / name, R"({"title":"t"})");
    }
    write_text(tasks() / (std::string(65, 'z') + ".json"), "{}");
    // A folder and a link with proper task names are neither tasks nor broken entries. Following
    // the link would show "a" twice.
    fs::create_directories(tasks() / "y.json");
    fs::create_symlink(tasks() / "a.json", tasks() / "t.json");
    const Json board = read();
    std::vector<std::string> ids;
    for (const auto& task : board["tasks"]) ids.push_back(task["id"]);
    // Ids are in byte order, so the capital A comes before the small a.
    EXPECT_EQ(ids, (std::vector<std::string>{"A-1_b", "a"}));
    std::vector<std::string> broken;
    for (const auto& entry : board["broken"]) {
        EXPECT_EQ(entry["error"], "not a task file name");
        broken.push_back(entry["file"]);
    }
    EXPECT_EQ(broken, (std::vector<std::string>{".caldrow/tasks/bad!.json", ".caldrow/tasks/x y.json",
                                                ".caldrow/tasks/" + std::string(65, 'z') + ".json"}));
}

TEST_F(BoardFiles, BrokenEntries) {
    fs::create_directories(tasks());
    write_text(tasks() / "arr.json", "[]");
    write_text(tasks() / "conflict.json", "{\n<<<<<<< HEAD\n\"a\":1\n=======\n\"a\":2\n>>>>>>> x\n}\n");
    write_text(tasks() / "junk.json", "{nope");
    // The byte E9 alone is é in Latin-1 but not valid UTF-8.
    write_text(tasks() / "latin.json", "\"\xe9\"");
    write_text(tasks() / "other.json", R"({"id":"elsewhere","title":"x"})");
    // Exactly the limit is read; one byte more is too large.
    std::string exact = R"({"pad":")";
    // The text so far is 8 characters and the closing quote and brace take 2, so the padding is
    // the limit less 10 and the file ends exactly on the limit.
    exact += std::string(kTaskFileLimit - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), kTaskFileLimit);
    write_text(tasks() / "exact.json", exact);
    // The trailing space keeps it valid JSON, so its size is the only thing wrong with it.
    write_text(tasks() / "over.json", exact + " ");

    const Json board = read();
    std::map<std::string, std::string> errors;
    for (const auto& entry : board["broken"]) errors[entry["file"]] = entry["error"];
    EXPECT_EQ(errors[".caldrow/tasks/arr.json"], "not a task");
    EXPECT_EQ(errors[".caldrow/tasks/conflict.json"], "a merge conflict is left in it");
    // Only the start is compared, since the rest is the parser's own wording.
    EXPECT_TRUE(errors[".caldrow/tasks/junk.json"].starts_with("not valid JSON (")) << errors[".caldrow/tasks/junk.json"];
    EXPECT_EQ(errors[".caldrow/tasks/latin.json"], "not UTF-8 text");
    EXPECT_EQ(errors[".caldrow/tasks/over.json"], "too large");
    ASSERT_EQ(board["tasks"].size(), 2u);
    EXPECT_EQ(board["tasks"][0]["id"], "exact");
    // The file's name decides the id: other.json says "elsewhere" inside but is shown as "other".
    EXPECT_EQ(board["tasks"][1]["id"], "other");
}

TEST_F(BoardFiles, ABoardPastItsLimitsShowsWhatFitsAndSaysWhatItLeftOut) {
    fs::create_directories(tasks());
    // 33 files of 1 MiB pass the per-file limit; 32 of them fill the total exactly.
    const std::string big = "{\"p\":\"" + std::string(kTaskFileLimit - 8, 'x') + "\"}";
    // The zero-padded numbers make name order equal to number order. Files are taken in that
    // order, so t00 to t31 fit and t32 is left out.
    for (int i = 0; i < 33; ++i) write_text(tasks() / fmt::format("t{:02}.json", i), big);
    Json heavy = read();
    ASSERT_EQ(heavy["tasks"].size(), 32u);
    EXPECT_EQ(heavy["tasks"].back()["id"], "t31");
    EXPECT_EQ(heavy["leftOut"],
              "1 task file is left out: a board shows at most 32 MiB of task files — delete some done ones to see the rest");

    fs::remove_all(tasks());
    fs::create_directories(tasks());
    // These files are tiny, so only the count matters: t00000 to t05002 exist, the last one shown
    // is t04999 and three are left out.
    for (std::size_t i = 0; i < kTaskFileCountLimit + 3; ++i) write_text(tasks() / fmt::format("t{:05}.json", i), "{}");
    Json many = read();
    ASSERT_EQ(many["tasks"].size(), kTaskFileCountLimit);
    EXPECT_EQ(many["tasks"].back()["id"], fmt::format("t{:05}", kTaskFileCountLimit - 1));
    EXPECT_EQ(many["leftOut"],
              "3 task files are left out: a board shows at most 5,000 tasks — delete some done ones to see the rest");

    fs::remove(tasks() / "t05000.json");
    fs::remove(tasks() / "t05001.json");
    fs::remove(tasks() / "t05002.json");
    // With those three gone the board is exactly at the limit, which still counts as whole.
    EXPECT_FALSE(read().contains("leftOut"));
}

TEST_F(BoardFiles, AWriteTheNextReadWouldntShowWholeIsRefusedWithTheLimit) {
    fs::create_directories(tasks());
    // The board is filled to exactly the limit, the last state the reader shows in full.
    for (std::size_t i = 0; i < kTaskFileCountLimit; ++i) write_text(tasks() / fmt::format("t{:05}.json", i), "{}\n");

    // The 5,001st task.
    auto more = write(Json::parse(R"([{"id":"extra","title":"One more"}])"));
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().message, "The board holds at most 5,000 tasks: delete some done ones first");
    EXPECT_FALSE(fs::exists(tasks() / "extra.json"));
    EXPECT_FALSE(read().contains("leftOut"));

    // At the limit a task can still change, and one can come in for one that goes.
    ASSERT_TRUE(write(Json::parse(R"([{"id":"t00000","title":"Changed"}])")));
    // What counts is the number of tasks after the write: one goes and one comes, so the total
    // stays at 5,000.
    ASSERT_TRUE(write(Json::parse(R"([{"id":"extra","title":"One more"}])"), {"t00001"}));
    EXPECT_EQ(read()["tasks"].size(), kTaskFileCountLimit);

    // A board already past the limit (a pull, a copy) stays editable and can be thinned out.
    write_text(tasks() / "zz-over.json", "{}\n");
    // The board now has 5,001 files. Changing an existing task adds none and the removal below
    // lowers the number, so neither is refused.
    ASSERT_TRUE(write(Json::parse(R"([{"id":"t00002","title":"Edited past the limit"}])")));
    ASSERT_TRUE(write(Json::array(), {"t00003"}));
}

TEST_F(BoardFiles, TheMergeWritesWhatItPulledPastTheBoardsTotalAndTheReaderShowsWhatFits) {
    // A pull from a machine whose board was never held to the limits: nothing it sent is lost.
    std::vector<TaskFile> files;
    // Each text is 91 bytes under the file limit, so the 34 pass one by one but exceed 32 MiB
    // together. 32 of them fit and a 33rd would not, which leaves two out when reading.
    for (int i = 0; i < 34; ++i) files.emplace_back(fmt::format("p{:02}", i), "{\"b\":\"" + std::string(kTaskFileLimit - 100, 'p') + "\"}\n");
    ASSERT_TRUE(write_task_board(board(), tasks(), files, {}, std::nullopt, false));
    EXPECT_TRUE(fs::exists(tasks() / "p33.json"));
    Json shown = read();
    EXPECT_EQ(shown["tasks"].size(), 32u);
    EXPECT_EQ(shown["leftOut"],
              "2 task files are left out: a board shows at most 32 MiB of task files — delete some done ones to see the rest");
    // A file the reader would show as broken is refused to every writer.
    files = {{"huge", std::string(kTaskFileLimit + 1, ' ')}};
    // The per-file limit is held by the writer itself, so it applies here too, without the
    // fixture's check. The text has no number or title to name it by, so the message just says "a
    // task".
    EXPECT_EQ(write_task_board(board(), tasks(), files, {}, std::nullopt, false).error().message,
              "A task can be at most 1 MiB; a task is just over 1 MiB — shorten its description or notes");
}

TEST_F(BoardFiles, ATaskTooLargeToReadBackIsRefusedAndTheBoardsTotalIsHeld) {
    const std::string body(kTaskFileLimit + kTaskFileLimit / 2, 'x');
    auto huge = write(Json::array({Json{{"id", "big"}, {"num", 12}, {"title", "Paste"}, {"body", body}}}));
    ASSERT_FALSE(huge);
    // The size is that of the body, one and a half times the limit, and the task is named by its
    // number and title so that the user can find it.
    EXPECT_EQ(huge.error().message, "A task can be at most 1 MiB; #12 \u201cPaste\u201d is 1.5 MiB — shorten its description or notes");
    EXPECT_FALSE(fs::exists(tasks() / "big.json"));

    // Tasks that each fit, but not together.
    const std::string near(kTaskFileLimit - 100, 'y');
    Json list = Json::array();
    for (int i = 0; i < 34; ++i) list.push_back(Json{{"id", fmt::format("n{:02}", i)}, {"body", near}});
    auto together = write(list);
    ASSERT_FALSE(together);
    EXPECT_EQ(together.error().message, "The board's tasks can take at most 32 MiB together: delete some done ones first");
    // The whole list is refused before anything is written: even the first task, which would fit
    // alone, leaves no file.
    EXPECT_FALSE(fs::exists(tasks() / "n00.json"));

    // 31 tasks remain, each a little under 1 MiB, so together they stay below the total.
    list.erase(list.end() - 3, list.end());
    ASSERT_TRUE(write(list));
    Json board = read();
    EXPECT_EQ(board["tasks"].size(), 31u);
    EXPECT_FALSE(board.contains("leftOut"));
}

TEST_F(BoardFiles, SymlinksAndRoots) {
    TempDir elsewhere;
    // Each path the board uses is made a link in turn, the folder itself included. The reader must
    // refuse before looking behind it, or a project could lead it to files elsewhere.
    for (const char* entry : {".caldrow", ".caldrow/tasks", ".caldrow/tasks.json", ".caldrow/local.json", ".caldrow/.gitignore"}) {
        // remove_all deletes a link without following it, so the link from the previous round goes
        // and the folder it led to stays.
        fs::remove_all(board());
        fs::create_directories(fs::path(dir.path() / entry).parent_path());
        fs::create_symlink(elsewhere.path(), dir.path() / entry);
        auto read = read_task_board(dir.path().string());
        ASSERT_FALSE(read) << entry;
        EXPECT_EQ(read.error().message, (dir.path() / entry).string() + " is a symlink — not touching it");
    }
    auto relative = read_task_board(" p/q ");
    ASSERT_FALSE(relative);
    // The path is trimmed before it is judged: the message shows it without the surrounding
    // spaces.
    EXPECT_EQ(relative.error().message, "not an absolute path: p/q");
    write_text(dir.path() / "file", "x");
    EXPECT_EQ(read_task_board((dir.path() / "file").string()).error().message, (dir.path() / "file").string() + " isn't a folder");
    // The tilde stands for the home folder, here the temporary one.
    fs::create_directories(home.path() / "proj" / ".caldrow" / "tasks");
    auto tilde = read_task_board("~/proj");
    ASSERT_TRUE(tilde && *tilde);
}

TEST_F(BoardFiles, WriteIsByteExactAndSkipsUnchangedFiles) {
    const Json list = Json::parse(R"([{"id":"b","zeta":1,"alpha":{"y":[1,2.5,"é"],"x":null}},{"id":"a"}])");
    ASSERT_TRUE(write(list, {}, 7));
    // Keys are sorted at every depth whatever the order of the input, é is written as it is rather
    // than escaped, and the file ends with a newline. The same task therefore gives the same
    // bytes, which is what lets the writer recognise an unchanged file.
    EXPECT_EQ(read_text(tasks() / "b.json"),
              "{\n  \"alpha\": {\n    \"x\": null,\n    \"y\": [\n      1,\n      2.5,\n      \"é\"\n    ]\n  },\n"
              "  \"id\": \"b\",\n  \"zeta\": 1\n}\n");
    EXPECT_EQ(read_text(board() / "local.json"), "{\"nextNum\":7}\n");
    EXPECT_EQ(read_text(board() / ".gitignore"), kLocalGitignore);
    // The lengths pin both texts; a change that alters either one has to be matched here.
    EXPECT_EQ(kLocalGitignore.size(), 147u);
    EXPECT_EQ(kSharedGitignore.size(), 160u);

    const auto before = fs::last_write_time(tasks() / "b.json");
    const auto local_before = fs::last_write_time(board() / "local.json");
    ASSERT_TRUE(write(list, {}, 7));
    // An identical write leaves the modification times alone, so nothing that watches the files
    // sees a change.
    EXPECT_EQ(fs::last_write_time(tasks() / "b.json"), before);
    EXPECT_EQ(fs::last_write_time(board() / "local.json"), local_before);

    const Json board_text = read();
    EXPECT_EQ(board_text["nextNum"], 7);
    // Tasks are read in name order, so "b", first in the list written, is second here.
    EXPECT_EQ(board_text["tasks"][1], sorted_json(list[0]));
    // Nothing but the tasks and local.json sits in the folders: no temporary file stays.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tasks())) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(BoardFiles, RemovalsMarksAndUndo) {
    ASSERT_TRUE(write(Json::parse(R"([{"id":"a","updatedAt":"2020-01-01T00:00:00.000Z"},{"id":"b"},{"id":"c"}])")));
    // A task left out without being named stays; removed ones go and get a mark, even when missing.
    ASSERT_TRUE(write(Json::parse(R"([{"id":"b"}])"), {"a", "gone"}));
    EXPECT_FALSE(fs::exists(tasks() / "a.json"));
    EXPECT_TRUE(fs::exists(tasks() / "c.json"));
    auto marks = read_deletion_marks(read_local_json(board()));
    // Only "a" had a file; "gone" gets its mark all the same, while "c", merely left out of the
    // list, gets none.
    EXPECT_EQ(marks.size(), 2u);
    EXPECT_TRUE(marks.contains("a") && marks.contains("gone"));

    // Writing "a" back while its mark is pending is an undo: the mark goes, the task is stamped now.
    ASSERT_TRUE(write(Json::parse(R"([{"id":"a","updatedAt":"2020-01-01T00:00:00.000Z"}])")));
    marks = read_deletion_marks(read_local_json(board()));
    EXPECT_FALSE(marks.contains("a"));
    const Json a = Json::parse(read_text(tasks() / "a.json"));
    // Dates in this form sort as text, so any from 2026 on is greater than "2026". The date given
    // was from 2020: kept as it was, it would be older than the deletion it undoes.
    EXPECT_GT(a["updatedAt"].get<std::string>(), "2026");

    // The sync engine's writes leave no marks.
    ASSERT_TRUE(write(Json::array(), {"b"}, std::nullopt, false));
    EXPECT_FALSE(read_deletion_marks(read_local_json(board())).contains("b"));
}

TEST_F(BoardFiles, LocalJsonRules) {
    fs::create_directories(tasks());
    // A negative, fractional or text number, or a file that isn't JSON, counts as no number at
    // all, and the board itself can still be read.
    for (const char* bad : {R"({"nextNum":-1})", R"({"nextNum":2.5})", R"({"nextNum":"7"})", "not json"}) {
        write_text(board() / "local.json", bad);
        EXPECT_FALSE(read().contains("nextNum")) << bad;
    }
    write_text(board() / "local.json", R"({"keep":{"x":1},"deleted":{"ok":5,"../x":1,"neg":-3,"frac":1.5,"huge":18446744073709551615}})");
    const auto marks = read_deletion_marks(read_local_json(board()));
    // "../x" is dropped because it is no task id. A fraction or a value beyond 64-bit signed range
    // keeps its mark with time 0, so the deletion is not forgotten; a negative whole number stays
    // as it is.
    EXPECT_EQ(marks, (std::map<std::string, std::int64_t>{{"frac", 0}, {"huge", 0}, {"neg", -3}, {"ok", 5}}));

    std::map<std::string, std::int64_t> many;
    for (int i = 0; i <= 1000; ++i) many["t" + std::to_string(i)] = 1000 + i;
    // The loop makes 1,001 marks, one more than is kept. With time 1, t0 is the oldest by far and
    // is the one dropped.
    many["t0"] = 1;
    const Json stored = store_deletion_marks(read_local_json(board()), many);
    EXPECT_EQ(stored["deleted"].size(), 1000u);
    EXPECT_FALSE(stored["deleted"].contains("t0"));
    // Keys the function doesn't know are carried over, and storing an empty set of marks removes
    // "deleted" altogether.
    EXPECT_EQ(stored["keep"], Json::parse(R"({"x":1})"));
    EXPECT_FALSE(store_deletion_marks(stored, {}).contains("deleted"));

    // Numbers stay below 2^53.
    write_text(board() / "local.json", R"({"nextNum":18446744073709551615})");
    // Too large a number is lowered to the maximum instead of being ignored like the bad ones
    // above.
    EXPECT_EQ(read()["nextNum"], kMaxTaskNumber);
}

TEST_F(BoardFiles, LegacyBoard) {
    write_text(board() / "tasks.json", "not json at all");
    // The old single file is handed back as it is, without being parsed, so even text that isn't
    // JSON comes through.
    EXPECT_EQ(*read_task_board(dir.path().string()).value(), "not json at all");
    ASSERT_TRUE(write(Json::parse(R"([{"id":"a"}])")));
    // The first write turns the board into a folder of task files and removes the old file. Such a
    // board gets the shared .gitignore, whereas a new one gets the local one.
    EXPECT_FALSE(fs::exists(board() / "tasks.json"));
    EXPECT_EQ(read_text(board() / ".gitignore"), kSharedGitignore);
    // An existing .gitignore is never rewritten by a board write.
    write_text(board() / ".gitignore", "mine\n");
    ASSERT_TRUE(write(Json::parse(R"([{"id":"b"}])")));
    EXPECT_EQ(read_text(board() / ".gitignore"), "mine\n");
}

TEST_F(BoardFiles, SystemErrorsNameTheFile) {
    write_text(tasks(), "a file where the tasks folder goes");
    auto failed = write(Json::parse(R"([{"id":"b"}])"));
    ASSERT_FALSE(failed);
    // rfind from position 0 tests for a prefix: the message must begin with the path, while the
    // system's wording after it is left open.
    EXPECT_EQ(failed.error().message.rfind(tasks().string(), 0), 0u) << failed.error().message;

    // A board whose task file is in a folder that became a file: the sentence says where and what to do.
    fs::remove(tasks());
    fs::create_directories(tasks());
    write_text(tasks() / "b.json", "{}\n");
    fs::remove_all(tasks() / "b.json");
    // The inner folder keeps b.json from being an empty folder that could simply be replaced.
    fs::create_directories(tasks() / "b.json" / "in-the-way");
    auto taken = write(Json::parse(R"([{"id":"b"}])"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, (tasks() / "b.json").string() + " is a folder, not a file — move it away and try again");
}

// What a board write killed mid-way leaves: the writer's temporary file, an untracked file in the
// user's project. Only those, once old enough that no write can still own them.
TEST_F(BoardFiles, StaleTemporaryFilesOfTheWriterAreSwept) {
    ASSERT_TRUE(write(Json::array({{{"id", "t1"}, {"title", "One"}}})));
    // An hour is well past the ten minutes given to the sweep below.
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto plant = [&](const fs::path& file, bool old) {
        // The stream is a temporary and closes at the end of this statement. The text is therefore
        // on disk before the date is set back, and no later flush can renew it.
        std::ofstream(file) << "half a task";
        if (old) fs::last_write_time(file, hour_ago);
        return file;
    };
    const fs::path stale[] = {
        plant(tasks() / board_temp_name(4242, 1'700'000'000'123'456'789), true),
        plant(board() / board_temp_name(7, 1), true),  // local.json's or .gitignore's
    };
    // The first has a proper name but is fresh. The planted ones after it are old enough, so only
    // their names keep them: a part that isn't a number, no numbers at all, no leading dot, an
    // extra ending, another writer's pattern.
    const fs::path kept[] = {
        plant(tasks() / board_temp_name(4243, 1'700'000'000'123'456'789), false),  // a write under way
        plant(tasks() / ".cdw.12.x7.tmp", true),
        plant(tasks() / ".cdw..tmp", true),
        plant(tasks() / "cdw.1.2.tmp", true),
        plant(tasks() / ".cdw.1.2.tmp.json", true),
        plant(board() / ".notes.cdw-1-2-ab.tmp", true),  // the data folder's writer's, not the board's
        tasks() / "t1.json",
    };
    // A link of that name is not followed, and what it leads to stays.
    TempDir elsewhere;
    const fs::path target = plant(elsewhere.path() / "target", true);
    // The name fits and the file behind the link is old, so an age check that followed the link
    // would count this one as stale.
    fs::create_symlink(target, tasks() / board_temp_name(1, 2));

    remove_stale_board_temp_files(dir.path().string(), std::chrono::minutes(10));
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::is_symlink(tasks() / board_temp_name(1, 2)));
    EXPECT_TRUE(fs::exists(target));

    // The writer's own names are the ones swept.
    for (auto [pid, nanos] : {std::pair<long, std::uint64_t>{1, 0}, {4'194'304, 18'446'744'073'709'551'615u}}) {
        EXPECT_TRUE(is_board_temp_name(board_temp_name(pid, nanos))) << board_temp_name(pid, nanos);
    }
}

TEST_F(BoardFiles, AStaleTemporaryFileBehindALinkedBoardFolderStays) {
    TempDir project;
    fs::create_directories(project.path() / ".caldrow" / "tasks");
    const fs::path file = project.path() / ".caldrow" / "tasks" / board_temp_name(3, 4);
    std::ofstream(file) << "x";
    // The file is old and properly named, so only the link in its path can be what spares it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The board folder itself is the link here, leading into another project whose files this
    // sweep must not reach.
    fs::create_directory_symlink(project.path() / ".caldrow", board());
    remove_stale_board_temp_files(dir.path().string(), std::chrono::minutes(10));
    EXPECT_TRUE(fs::exists(file));
}

TEST(TaskJson, RecordHelpers) {
    EXPECT_TRUE(is_task_id("a-B_9"));
    for (const char* bad : {"", "../x", "a b", "é"}) EXPECT_FALSE(is_task_id(bad)) << bad;
    EXPECT_FALSE(is_task_id(std::string(65, 'a')));
    EXPECT_EQ(task_file_text(Json::array()).error().message, "not a task id: ");
    // An id that isn't a string is reported as empty, just like a value that isn't an object.
    EXPECT_EQ(task_file_text(Json{{"id", 5}}).error().message, "not a task id: ");
    EXPECT_EQ(task_file_text(Json{{"id", "a/b"}}).error().message, "not a task id: a/b");

    std::vector<Json> events = Json::parse(R"([{"at":"2026-01-02T00:00:00Z","n":1},{"n":2},
        {"at":"2026-01-01T01:00:00+02:00","n":3},{"at":"2026-01-01T00:00:00.5","n":4},{"at":"2026-01-01T00:00:00.5","n":5}])")
                                .get<std::vector<Json>>();
    sort_events_by_at(events);
    std::vector<int> order;
    for (const auto& e : events) order.push_back(e["n"]);
    // The event without a date comes first. 3 is next because 01:00 at +02:00 is 23:00 UTC the day
    // before, though its text would sort after 4 and 5. Those two have equal dates and keep their
    // order.
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, 1}));

    // 8 events: a quarter (2) goes in the first round; 3 events: one per round.
    auto with_events = [](int n) {
        Json task{{"id", "t"}, {"events", Json::array()}};
        for (int i = 0; i < n; ++i) task["events"].push_back(Json{{"i", i}, {"pad", std::string(20, 'x')}});
        return task;
    };
    const auto full8 = compact_json_object_text(with_events(8)).size();
    Json six = with_events(8);
    six["events"].erase(six["events"].begin(), six["events"].begin() + 2);
    // The limit is one byte short of the full text, so a single round is enough. Events go from
    // the front of the list, and the result is the compact text of what remains.
    EXPECT_EQ(fit_task_record(with_events(8), full8 - 1), compact_json_object_text(six));
    Json two = with_events(3);
    // A quarter of three is less than one, yet each round must drop at least one event or it would
    // never end.
    two["events"].erase(two["events"].begin());
    EXPECT_EQ(fit_task_record(with_events(3), compact_json_object_text(with_events(3)).size() - 1),
              compact_json_object_text(two));
    // With no events to drop the record can't be made to fit, and the other fields are never cut,
    // so there is no result.
    EXPECT_EQ(fit_task_record(Json{{"id", "t"}, {"text", std::string(100, 'x')}}, 50), std::nullopt);
}

TEST(BoardLock, SyncRevsFollowTheCanonicalRoot) {
    TempDir dir;
    fs::create_directories(dir.path() / "p");
    EXPECT_EQ(board_sync_rev(dir.path() / "p"), 0u);
    raise_board_sync_rev(dir.path() / "p");
    // The dot and the trailing slash name the same folder, so both calls raise one counter to 2.
    // Counting by the text of the path would leave two counters at 1.
    raise_board_sync_rev(dir.path() / "." / "p" / "");
    EXPECT_EQ(board_sync_rev(dir.path() / "p"), 2u);
}

}  // namespace
}  // namespace caldrow
