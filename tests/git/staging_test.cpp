// Hunks and lines staged, unstaged and reverted on real repositories: the index ends up exactly
// as the picked change says.
#include <fmt/core.h>

#include <map>

#include "support/git_command_test.h"

namespace caldrow {
namespace {

using testing::GitCommandTest;
using testing::git_in;

// Both ends are included, and every line, the last one too, gets the line end.
std::string numbered(int from, int to, std::string_view end = "\n") {
    std::string text;
    for (int i = from; i <= to; ++i) text += fmt::format("line {}{}", i, end);
    return text;
}

TEST_F(GitCommandTest, StagingOneHunkStagesOnlyThatHunk) {
    const std::string original = numbered(1, 20);
    repo.write("f.txt", original);
    repo.commit_all("twenty");
    std::string changed = original;
    changed.replace(changed.find("line 2\n"), 7, "line two\n");
    changed.replace(changed.find("line 18\n"), 8, "line eighteen\n");
    repo.write("f.txt", changed);

    const auto hunks = hunks_of("f.txt", false);
    ASSERT_EQ(hunks.size(), 2u);
    ok("git_stage_hunk", {{"path", "f.txt"}, {"hunk", hunks[1]}});
    std::string expected = original;
    expected.replace(expected.find("line 18\n"), 8, "line eighteen\n");
    EXPECT_EQ(staged("f.txt"), expected);
    EXPECT_EQ(read("f.txt"), changed);

    // The same hunk once more no longer applies to the index.
    EXPECT_EQ(call("git_stage_hunk", {{"path", "f.txt"}, {"hunk", hunks[1]}}).error(),
              "The file changed since the diff was loaded — refresh and try again.");
    // Taking it out again uses the hunk of the staged diff, which compares the index with HEAD.
    const auto staged_hunks = hunks_of("f.txt", true);
    ASSERT_EQ(staged_hunks.size(), 1u);
    ok("git_unstage_hunk", {{"path", "f.txt"}, {"hunk", staged_hunks[0]}});
    EXPECT_EQ(staged("f.txt"), original);

    ok("git_revert_hunk", {{"path", "f.txt"}, {"hunk", hunks[0]}});
    EXPECT_EQ(read("f.txt"), expected);
    ok("git_revert_hunk", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"undo", true}});
    EXPECT_EQ(read("f.txt"), changed);
    EXPECT_EQ(call("git_stage_hunk", {{"path", "f.txt"}, {"hunk", "nonsense"}}).error(), "not a diff hunk");
}

// Twelve lines "1".."12" with the given line end; `last_end` false leaves the last line without one.
std::string twelve(std::string_view end, bool last_end = true, std::string_view first = "1",
                   std::string_view last = "12") {
    std::string text;
    for (int i = 1; i <= 12; ++i) {
        // The caller's replacements reach only the first and the last line. Between them lie
        // enough unchanged lines for git to show two hunks when both are changed.
        text += i == 1 ? std::string(first) : i == 12 ? std::string(last) : std::to_string(i);
        if (i < 12 || last_end) text += end;
    }
    return text;
}

// The indexes of the changed lines of a hunk's body: every line of it picked.
std::vector<std::uint64_t> changed_lines(const std::string& hunk) {
    std::vector<std::uint64_t> picked;
    // Counts every line of the body from 0, context and markers included, which is the numbering
    // the line commands expect. A body of "-x", its marker and "+y" gives 0 and 2.
    std::uint64_t index = 0;
    for (std::size_t at = hunk.find('\n') + 1; at < hunk.size(); ++index) {
        if (hunk[at] == '+' || hunk[at] == '-') picked.push_back(index);
        const auto end = hunk.find('\n', at);
        // A last line without a line feed ends the loop, since find then has no position to go on
        // from.
        at = end == std::string::npos ? hunk.size() : end + 1;
    }
    return picked;
}

// Every hunk git shows goes into the index and out again, whole or by all of its lines, whatever
// the shape of the file's end: the first and the last hunk, a last line without a line end before
// or after (an editor that adds or drops it), carriage returns, a change of the last line alone.
TEST_F(GitCommandTest, EveryHunkOfEveryFileShapeStagesAndUnstages) {
    struct Case {
        std::string name, before, after;
        std::string first_only, last_only;  // the index once only the first / last hunk is in
    };
    const std::vector<Case> cases = {
        {"plain.txt", twelve("\n"), twelve("\n", true, "one", "twelve"), twelve("\n", true, "one"),
         twelve("\n", true, "1", "twelve")},
        {"gains-end.txt", twelve("\n", false), twelve("\n", true, "one"), twelve("\n", false, "one"), twelve("\n")},
        {"loses-end.txt", twelve("\n"), twelve("\n", false, "one"), twelve("\n", true, "one"), twelve("\n", false)},
        {"crlf.txt", twelve("\r\n"), twelve("\r\n", true, "one", "twelve"), twelve("\r\n", true, "one"),
         twelve("\r\n", true, "1", "twelve")},
        {"crlf-no-end.txt", twelve("\r\n", false), twelve("\r\n", true, "one"), twelve("\r\n", false, "one"),
         twelve("\r\n")},
        {"only-end.txt", twelve("\n", false), twelve("\n"), twelve("\n"), twelve("\n")},
        {"only-last.txt", twelve("\n"), twelve("\n", true, "1", "twelve"), twelve("\n", true, "1", "twelve"),
         twelve("\n", true, "1", "twelve")},
    };
    for (const auto& c : cases) repo.write(c.name, c.before);
    repo.commit_all("shapes");
    for (const auto& c : cases) repo.write(c.name, c.after);
    // The page's hunks to start from; later ones from git directly (the same diff of one file).
    std::map<std::string, std::vector<std::string>> shown;
    for (const auto& c : cases) shown[c.name] = hunks_of(c.name, false);
    // Asks git directly, with the prefixes and colour set on the command line so that no
    // configuration can change the text the hunks are cut from.
    const auto side = [&](const std::string& name, bool staged_side) {
        std::vector<std::string> args = {"diff", "--no-color", "--src-prefix=a/", "--dst-prefix=b/"};
        if (staged_side) args.push_back("--cached");
        args.insert(args.end(), {"--", name});
        return cut_hunks(repo.git(args));
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& hunks = shown[c.name];
        // Ties the two sources together: from here on, a hunk cut from git's diff stands for one
        // the page would send.
        ASSERT_EQ(hunks, side(c.name, false));
        // Also needed because front and back are taken from the list next.
        ASSERT_FALSE(hunks.empty());
        const std::vector<std::pair<std::string, std::string>> ends = {{hunks.front(), c.first_only},
                                                                       {hunks.back(), c.last_only}};
        for (const auto& [hunk, expected] : ends) {
            SCOPED_TRACE(hunk);
            // Both ways start from the same index: each round ends by putting the file's committed
            // text back, so the second pass can use the same hunk again.
            for (const bool by_lines : {false, true}) {
                Json args = {{"path", c.name}, {"hunk", hunk}};
                if (by_lines) args["lines"] = changed_lines(hunk);
                ok(by_lines ? "git_stage_lines" : "git_stage_hunk", args);
                EXPECT_EQ(staged(c.name), expected);
                // Staging must not touch the working tree, even where it has to rewrite line ends
                // for the index.
                EXPECT_EQ(read(c.name), c.after);

                // The staged hunk is read anew and not reused from above, since its line numbers
                // come from HEAD and the index as they are now.
                const auto staged_hunks = side(c.name, true);
                ASSERT_EQ(staged_hunks.size(), 1u);
                Json back = {{"path", c.name}, {"hunk", staged_hunks[0]}};
                if (by_lines) back["lines"] = changed_lines(staged_hunks[0]);
                ok(by_lines ? "git_unstage_lines" : "git_unstage_hunk", back);
                EXPECT_EQ(staged(c.name), c.before);
            }
        }
        // One hunk after the other: the whole change, and the index back as it was.
        for (auto left = side(c.name, false); !left.empty(); left = side(c.name, false)) {
            // The hunks are read again after each step, because a staged hunk changes the index
            // the remaining ones are measured against.
            ok("git_stage_hunk", {{"path", c.name}, {"hunk", left.front()}});
        }
        EXPECT_EQ(staged(c.name), c.after);
        // Hunks go in from the front and come out from the back, so the way out passes through
        // other states than the way in whenever there are two.
        for (auto in = side(c.name, true); !in.empty(); in = side(c.name, true)) {
            ok("git_unstage_hunk", {{"path", c.name}, {"hunk", in.back()}});
        }
        EXPECT_EQ(staged(c.name), c.before);
    }
}

TEST_F(GitCommandTest, StagingPickedLinesKeepsLineEndsAndMarkers) {
    struct Case {
        std::string name, before, after;
        std::vector<std::uint64_t> picked;
        std::string expected_index;
    };
    // In crlf.txt the body is a, -b, +B, c, +d. Picking only index 2 keeps b and puts B after it,
    // with the carriage returns in place. In tail.txt the body is a, -b, a marker, +b, +c. Picking
    // 4 adds c, and b has to gain its line end although neither of its own lines was picked;
    // picking 3 instead gives b twice, as asked.
    const std::vector<Case> cases = {
        {"crlf.txt", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", {2}, "a\r\nb\r\nB\r\nc\r\n"},
        {"tail.txt", "a\nb", "a\nb\nc\n", {4}, "a\nb\nc\n"},
        {"tail2.txt", "a\nb", "a\nb\nc\n", {3}, "a\nb\nb\n"},
        {"drop.txt", "a\nb\nc\n", "c\n", {0}, "b\nc\n"},
    };
    for (const auto& c : cases) repo.write(c.name, c.before);
    repo.commit_all("cases");
    for (const auto& c : cases) {
        repo.write(c.name, c.after);
        const auto hunks = hunks_of(c.name, false);
        ASSERT_EQ(hunks.size(), 1u) << c.name;
        ok("git_stage_lines", {{"path", c.name}, {"hunk", hunks[0]}, {"lines", c.picked}});
        // The message shows the hunk, because a wrong result is hard to judge without the
        // numbering of its lines.
        EXPECT_EQ(staged(c.name), c.expected_index) << c.name << "\n" << hunks[0];
        EXPECT_EQ(read(c.name), c.after) << c.name;
    }
}

TEST_F(GitCommandTest, LinesOfANewFileGoInAndOutOfTheIndex) {
    repo.write("new.txt", "x\ny\nz\n");
    auto hunks = hunks_of("new.txt", false);
    ASSERT_EQ(hunks.size(), 1u);
    // The file isn't in the index yet, so picking lines has to create the entry: x and z go in,
    // and y stays an unstaged line.
    ok("git_stage_lines", {{"path", "new.txt"}, {"hunk", hunks[0]}, {"lines", {0, 2}}});
    EXPECT_EQ(staged("new.txt"), "x\nz\n");

    auto staged_hunks = hunks_of("new.txt", true);
    ASSERT_EQ(staged_hunks.size(), 1u);
    // The staged side now has only x and z, so index 0 is x and the old numbering no longer holds.
    ok("git_unstage_lines", {{"path", "new.txt"}, {"hunk", staged_hunks[0]}, {"lines", {0}}});
    EXPECT_EQ(staged("new.txt"), "z\n");
    staged_hunks = hunks_of("new.txt", true);
    ok("git_unstage_lines", {{"path", "new.txt"}, {"hunk", staged_hunks[0]}, {"lines", {0}}});
    // When the last staged line goes, the entry goes with it; an empty staged file would show as
    // "AM".
    EXPECT_EQ(repo.git({"status", "--porcelain", "--", "new.txt"}), "?? new.txt\n");  // untracked again
}

TEST_F(GitCommandTest, ALinePickOfAStaleHunkIsRefused) {
    repo.write("f.txt", "a\nb\nc\n");
    repo.commit_all("files");
    repo.write("f.txt", "a\nB\nc\n");
    const auto hunks = hunks_of("f.txt", false);
    repo.write("f.txt", "a\nBB\nc\n");
    // Index 1 is the removal of b, which is still true and would apply to the index by itself. It
    // is refused all the same, because the hunk as a whole is no longer what the diff shows.
    EXPECT_EQ(call("git_stage_lines", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"lines", {1}}}).error(),
              "Changed since you looked — review again.");
    EXPECT_EQ(staged("f.txt"), "a\nb\nc\n");
    // The hunk is still stale here, so this answer shows that an empty pick is reported before the
    // hunk is compared.
    EXPECT_EQ(call("git_stage_lines", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"lines", Json::array()}}).error(),
              "Pick at least one changed line.");

}

TEST_F(GitCommandTest, LinesOfADeletedRenamedOrBinaryFileGoOnlyTogether) {
    repo.write("gone.txt", "g\n");
    repo.write("old.txt", "o1\no2\no3\n");
    repo.write("pic.bin", std::string("\0a", 2));
    repo.commit_all("files");
    std::filesystem::remove(repo.path() / "gone.txt");
    // The rename is staged with one line added. Three of its four lines are the old ones, enough
    // for git to see a rename and not a deletion and a new file.
    repo.git({"mv", "old.txt", "moved.txt"});
    repo.write("moved.txt", "o1\no2\no3\no4\n");
    repo.git({"add", "moved.txt"});
    repo.write("pic.bin", std::string("\0b", 2));

    struct Case {
        std::string command, path, hunk, kind;
        bool staged = false;
    };
    // Fits none of the files it is sent for, so the answer must come from the kind of file and not
    // from a failed comparison of the hunk.
    const std::string any_hunk = "@@ -1 +1 @@\n-a\n+b\n";
    const std::vector<Case> cases = {
        {"git_revert_lines", "gone.txt", "@@ -1 +0,0 @@\n-g\n", "A deleted file"},
        {"git_stage_lines", "gone.txt", "@@ -1 +0,0 @@\n-g\n", "A deleted file"},
        {"git_unstage_lines", "moved.txt", any_hunk, "A renamed file", true},
        {"git_revert_lines", "moved.txt", any_hunk, "A renamed file", true},
        {"git_stage_lines", "pic.bin", any_hunk, "A binary file"},
        {"git_revert_lines", "pic.bin", any_hunk, "A binary file"},
    };
    // Lists mode, blob and stage of every entry, so one comparison covers the whole index.
    const std::string index_before = repo.git({"ls-files", "-s"});
    for (const auto& c : cases) {
        Json args = {{"path", c.path}, {"hunk", c.hunk}, {"lines", {0}}};
        // Unstaging works on the staged side by its nature; a revert has to be told which side the
        // hunk comes from.
        if (c.staged && c.command == "git_revert_lines") args["staged"] = true;
        EXPECT_EQ(call(c.command, args).error(), c.kind + " — its lines go together: stage or revert the whole file.")
            << c.command << " " << c.path;
    }
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index_before);
    EXPECT_EQ(read("pic.bin"), std::string("\0b", 2));
}

TEST_F(GitCommandTest, RevertingAStagedHunkRefusesOverlappingEdits) {
    repo.write("f.txt", "a\nb\nc\n");
    repo.commit_all("f");
    repo.write("f.txt", "a\nB\nc\n");
    ok("git_stage", {{"paths", {"f.txt"}}});
    const auto hunks = hunks_of("f.txt", true);
    // The same line now differs in HEAD, the index and the working tree. Reverting the staged hunk
    // has to change the last two, and the working tree has no B to take back.
    repo.write("f.txt", "a\nBB\nc\n");
    EXPECT_EQ(call("git_revert_hunk", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"staged", true}}).error(),
              "Unstaged edits overlap this hunk — revert or stage those first.");
    // Both are checked, because a revert that stopped halfway would leave the index changed and
    // the file not.
    EXPECT_EQ(staged("f.txt"), "a\nB\nc\n");
    EXPECT_EQ(read("f.txt"), "a\nBB\nc\n");

    repo.write("f.txt", "a\nB\nc\n");
    ok("git_revert_lines", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"lines", {1, 2}}, {"staged", true}});
    EXPECT_EQ(staged("f.txt"), "a\nb\nc\n");
    EXPECT_EQ(read("f.txt"), "a\nb\nc\n");
    // The undo sends the same lines once more and has to restore the index as well as the file,
    // since the revert changed both.
    ok("git_revert_lines",
       {{"path", "f.txt"}, {"hunk", hunks[0]}, {"lines", {1, 2}}, {"staged", true}, {"undo", true}});
    EXPECT_EQ(staged("f.txt"), "a\nB\nc\n");
    EXPECT_EQ(read("f.txt"), "a\nB\nc\n");
}

// The page shows a diff decoded with U+FFFD for bytes that aren't UTF-8 and sends that text back;
// the index and the working tree still get the file's own bytes, and a revert's undo puts back
// exactly what it threw away.
TEST_F(GitCommandTest, BytesThatArentUtf8ReachGitAsTheyWere) {
    struct Case {
        std::string name, head, work;
        std::string command;                // the stage or revert command
        std::vector<std::uint64_t> lines;   // none: the whole hunk
        bool staged_first = false;          // the work is staged first and the staged side acted on
        std::string index, file;            // afterwards
    };
    // In mixed.txt the body is the valid é line as context, -x, +x with a stray byte, and the line
    // that starts with two stray bytes. Picking index 3 adds only that last line, so x stays as it
    // was, and the valid é must not be altered on the way. In unstage-lines.txt, index 2 is the
    // added c line: it leaves the index, but b doesn't return because its removal wasn't picked,
    // so only the first line remains.
    const std::vector<Case> cases = {
        {"added-line.txt", "a\n", "a\ncaf\xe9\n", "git_stage_lines", {1}, false, "a\ncaf\xe9\n", "a\ncaf\xe9\n"},
        {"added-hunk.txt", "a\n", "a\n\xa9 1998\n", "git_stage_hunk", {}, false, "a\n\xa9 1998\n", "a\n\xa9 1998\n"},
        {"put-back.txt", "a\ncaf\xe9\nb\n", "a\nb\n", "git_revert_lines", {1}, false, "a\ncaf\xe9\nb\n",
         "a\ncaf\xe9\nb\n"},
        {"context.txt", "caf\xe9\na\n", "caf\xe9\nb\n", "git_stage_lines", {1, 2}, false, "caf\xe9\nb\n",
         "caf\xe9\nb\n"},
        {"removed.txt", "a\nold\xe9\nb\n", "a\nnew\nb\n", "git_stage_lines", {1}, false, "a\nb\n", "a\nnew\nb\n"},
        {"mixed.txt", "caf\xc3\xa9\nx\n", "caf\xc3\xa9\nx\xe9\n\xff\xfe y\n", "git_stage_lines", {3}, false,
         "caf\xc3\xa9\nx\n\xff\xfe y\n", "caf\xc3\xa9\nx\xe9\n\xff\xfe y\n"},
        {"unstage.txt", "a\xe9\nb\n", "a\xe9\nb\xe9\n", "git_unstage_hunk", {}, true, "a\xe9\nb\n", "a\xe9\nb\xe9\n"},
        {"unstage-lines.txt", "a\xe9\nb\n", "a\xe9\nc\xe9\n", "git_unstage_lines", {2}, true, "a\xe9\n",
         "a\xe9\nc\xe9\n"},
        {"revert-hunk.txt", "a\xe9\nb\n", "a\xe9\nb\nc\xe9\n", "git_revert_hunk", {}, false, "a\xe9\nb\n", "a\xe9\nb\n"},
        {"revert-staged.txt", "a\xe9\nb\n", "a\xe9\nB\xe9\n", "git_revert_lines", {1, 2}, true, "a\xe9\nb\n",
         "a\xe9\nb\n"},
    };
    for (const auto& c : cases) repo.write(c.name, c.head);
    repo.commit_all("latin-1");
    // All files get their work before the first command runs, so each command also has to leave
    // the changes of the others alone.
    for (const auto& c : cases) {
        repo.write(c.name, c.work);
        if (c.staged_first) ok("git_stage", {{"paths", {c.name}}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hunks = hunks_of(c.name, c.staged_first);
        ASSERT_EQ(hunks.size(), 1u);
        // A case without the replacement character wouldn't show whether the original bytes are
        // found again.
        ASSERT_NE(hunks[0].find("\xEF\xBF\xBD"), std::string::npos);  // the page sees U+FFFD
        Json args = {{"path", c.name}, {"hunk", hunks[0]}};
        if (!c.lines.empty()) args["lines"] = c.lines;
        // Only a revert needs the flag; the unstage commands already mean the staged side.
        if (c.staged_first && c.command.starts_with("git_revert")) args["staged"] = true;
        const std::string index_before = staged(c.name), file_before = read(c.name);
        ok(c.command, args);
        EXPECT_EQ(staged(c.name), c.index);
        EXPECT_EQ(read(c.name), c.file);
        // After the revert the hunk is gone from the diff, so the undo can't read its bytes there
        // again, and the text it sends holds only U+FFFD in their place.
        if (c.command.starts_with("git_revert")) {
            args["undo"] = true;
            ok(c.command, args);
            EXPECT_EQ(staged(c.name), index_before);
            EXPECT_EQ(read(c.name), file_before);
        }
    }
}

// A hunk that is no longer in the diff, or whose bytes are no longer known, is refused and
// nothing is written.
TEST_F(GitCommandTest, AHunkThatIsntInTheDiffIsRefusedWhole) {
    repo.write("f.txt", "a\n");
    repo.commit_all("f");
    repo.write("f.txt", "a\ncaf\xe9\n");
    const auto hunks = hunks_of("f.txt", false);
    ASSERT_EQ(hunks.size(), 1u);
    // One character more on the same line is enough: the hunk sent no longer equals the one in the
    // diff, whose bytes would have been used.
    repo.write("f.txt", "a\ncaf\xe9!\n");
    const std::string stale = "The file changed since the diff was loaded — refresh and try again.";
    EXPECT_EQ(call("git_stage_hunk", {{"path", "f.txt"}, {"hunk", hunks[0]}}).error(), stale);
    EXPECT_EQ(call("git_revert_hunk", {{"path", "f.txt"}, {"hunk", hunks[0]}}).error(), stale);
    // The same cause has its own wording when single lines are picked.
    EXPECT_EQ(call("git_stage_lines", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"lines", {1}}}).error(),
              "Changed since you looked — review again.");
    // An undo of a revert this program never made: its bytes aren't known.
    const std::string unknown = "Its bytes that aren't UTF-8 are no longer known here, so it can't be put back.";
    EXPECT_EQ(call("git_revert_hunk", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"undo", true}}).error(), unknown);
    EXPECT_EQ(call("git_revert_lines", {{"path", "f.txt"}, {"hunk", hunks[0]}, {"lines", {1}}, {"undo", true}})
                  .error(),
              unknown);
    // After five refused requests, the index still has the committed text and the file its latest
    // edit.
    EXPECT_EQ(staged("f.txt"), "a\n");
    EXPECT_EQ(read("f.txt"), "a\ncaf\xe9!\n");
}

TEST_F(GitCommandTest, FilteredFilesAreStagedOnlyWhole) {
    // This driver changes what is staged, so the index never holds the same letters as the file.
    // The second one only has a smudge command, which acts on checkout and leaves staged content
    // alone.
    repo.git({"config", "filter.upper.clean", "tr a-z A-Z"});
    repo.git({"config", "filter.keep.smudge", "cat"});
    repo.write(".gitattributes", "*.up filter=upper\n*.keep filter=keep\n");
    repo.write("f.up", "A\nB\n");
    repo.write("f.keep", "a\nb\n");
    repo.commit_all("filters");
    repo.write("f.up", "A\nB\nc\n");
    repo.write("f.keep", "a\nb\nc\n");

    const auto up = hunks_of("f.up", false);
    ASSERT_EQ(up.size(), 1u);
    // Having a clean command is what decides: the whole hunk is refused just like single lines,
    // and the file can go in only as a whole.
    const std::string refusal = "A filtered file — its lines go together: stage or revert the whole file.";
    EXPECT_EQ(call("git_stage_lines", {{"path", "f.up"}, {"hunk", up[0]}, {"lines", {2}}}).error(), refusal);
    EXPECT_EQ(call("git_stage_hunk", {{"path", "f.up"}, {"hunk", up[0]}}).error(), refusal);
    ok("git_stage", {{"paths", {"f.up"}}});
    // Staging the file runs the clean command, so the c in the working tree arrives as C.
    EXPECT_EQ(staged("f.up"), "A\nB\nC\n");

    // A driver that leaves staged content alone: the check reads the diff the way it was shown.
    const auto keep = hunks_of("f.keep", false);
    ASSERT_EQ(keep.size(), 1u);
    // The body is a, b, +c, so index 2 is the new line.
    ok("git_stage_lines", {{"path", "f.keep"}, {"hunk", keep[0]}, {"lines", {2}}});
    EXPECT_EQ(staged("f.keep"), "a\nb\nc\n");
}

// A submodule whose work tree is dirty shows only its commit change, and the check before a
// stage reads the same diff: its hunk and the hunks of other files go into the index.
TEST_F(GitCommandTest, HunksStageBesideASubmoduleWithADirtyWorkTree) {
    GitRepo inner{dir.path() / "inner"};
    // Git refuses to clone a submodule from a local path unless this is allowed, so it is switched
    // on for this one call.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "--quiet", "add", inner.path().string(), "sub"});
    repo.write("f.txt", "one\n");
    repo.commit_all("sub and f");
    // For a submodule the index holds a commit id instead of a blob, and ":sub" reads it.
    const std::string before = repo.git({"rev-parse", ":sub"});
    const auto sub = repo.path() / "sub";
    // The submodule gets a new commit and, after it, an edit that isn't committed. Only the first
    // can be recorded in the outer repository.
    repo.write("sub/new.txt", "n\n");
    git_in(sub, {"add", "new.txt"});
    git_in(sub, {"commit", "-q", "-m", "moves the submodule"});
    repo.write("sub/README.md", "dirty\n");
    repo.write("f.txt", "one\ntwo\n");

    // f.txt goes first, while the submodule's change is still unstaged beside it; the submodule's
    // own hunk follows.
    for (const char* path : {"f.txt", "sub"}) {
        const auto hunks = hunks_of(path, false);
        ASSERT_EQ(hunks.size(), 1u) << path;
        ok("git_stage_hunk", {{"path", path}, {"hunk", hunks[0]}});
    }
    EXPECT_EQ(staged("f.txt"), "one\ntwo\n");
    EXPECT_NE(repo.git({"rev-parse", ":sub"}), before);
    // The entry has moved to the submodule's new commit, and its uncommitted README edit plays no
    // part in that.
    EXPECT_EQ(repo.git({"rev-parse", ":sub"}), git_in(sub, {"rev-parse", "HEAD"}));
}

}  // namespace
}  // namespace caldrow
