// The record stores of start-up (workspaces, hosts, snippets) as the program starts with them:
// damaged files keep what still reads, and files that never end or never open can't stop it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "support/harness.h"
#include "support/read_file.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempHome;
using testing::corrupt_copies;
using testing::write_text;

struct Store {
    std::string file;
    std::string array;  // the key of the records' array
    std::string list;   // the command listing the records
    std::string issue;  // the command answering the load issue
    std::string noun;   // what a save names when it fails
    std::string save;   // a command that saves one new record
    Json save_args;
    std::string (*record)(int n);
};

std::string workspace_record(int n) {
    return fmt::format(R"({{"id":"w{0}","name":"Workspace {0}","agent":"a","color":"c","created_at":{0}}})", n);
}
std::string host_record(int n) {
    return fmt::format(R"({{"id":"h{0}","label":"Host {0}","hostname":"h{0}.example","createdAt":{0}}})", n);
}
std::string snippet_record(int n) {
    return fmt::format(R"({{"id":"s{0}","name":"Snippet {0}","command":"echo {0}","createdAt":{0}}})", n);
}

const Store kStores[] = {
    {"workspaces.json", "workspaces", "workspace_list", "workspace_load_issue", "The workspace wasn't saved",
     "workspace_create", {{"name", "n"}, {"agent", "a"}, {"color", "c"}}, workspace_record},
    {"hosts.json", "hosts", "host_list", "host_load_issue", "The hosts weren't saved", "host_create",
     {{"input", {{"label", "l"}, {"hostname", "h"}}}}, host_record},
    {"snippets.json", "snippets", "snippet_list", "snippet_load_issue", "The snippet wasn't saved", "snippet_create",
     {{"input", {{"name", "n"}, {"command", "c"}}}}, snippet_record},
};

// {"<array>":[r1,…,r5]} with the fourth record's text given apart, so a case can damage it.
struct FiveRecords {
    std::string before;  // up to the fourth record
    std::string fourth;
    std::string after;   // from the comma after it
    std::string text() const { return before + fourth + after; }
};

FiveRecords five_records(const Store& store) {
    FiveRecords out;
    out.before = fmt::format(R"({{"{}":[{},{},{},)", store.array, store.record(1), store.record(2), store.record(3));
    out.fourth = store.record(4);
    out.after = fmt::format(",{}]}}", store.record(5));
    return out;
}

struct Started {
    std::unique_ptr<Harness> harness;
    std::string stderr_text;
};

// Starts the stores as the program does, failing (rather than hanging the run) when that takes
// more than a few seconds.
Started start_stores() {
    ::testing::internal::CaptureStderr();
    auto starting = std::async(std::launch::async, [] { return std::make_unique<Harness>(); });
    const bool started = starting.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    std::string err = ::testing::internal::GetCapturedStderr();
    if (!started) {
        ADD_FAILURE() << "the stores did not load within 20 s";
        std::_Exit(1);  // the load is stuck for good: nothing else of this run can go on
    }
    return {starting.get(), std::move(err)};
}

TEST(RecordStores, ADamagedFileKeepsEveryRecordThatStillReads) {
    struct Case {
        std::string name;
        std::string (*damage)(const FiveRecords&);
        std::size_t kept;
        bool damaged;  // moved aside, with a load issue
    };
    const Case cases[] = {
        {"cut inside the fourth record",
         [](const FiveRecords& r) { return r.before + r.fourth.substr(0, r.fourth.size() / 2); }, 3, true},
        {"a byte that isn't UTF-8 in the fourth record",
         [](const FiveRecords& r) {
             std::string fourth = r.fourth;
             fourth.insert(fourth.find(" 4"), "\xff");
             return r.before + fourth + r.after;
         },
         4, true},
        {"a byte-order mark before the text", [](const FiveRecords& r) { return "\xEF\xBB\xBF" + r.text(); }, 5, false},
        {"garbage after the text", [](const FiveRecords& r) { return r.text() + "\n}}garbage"; }, 5, true},
    };
    for (const Store& store : kStores) {
        for (const Case& c : cases) {
            SCOPED_TRACE(store.file + ": " + c.name);
            TempHome home;
            const fs::path file = home.data_dir() / store.file;
            const std::string text = c.damage(five_records(store));
            write_text(file, text);

            auto started = start_stores();
            Harness& h = *started.harness;
            EXPECT_EQ(h.call(store.list).value.size(), c.kept);
            const Json issue = h.call(store.issue).value;
            if (!c.damaged) {
                EXPECT_TRUE(issue.is_null()) << issue;
                EXPECT_EQ(*read_file(file), text);
                continue;
            }
            ASSERT_TRUE(issue.is_object()) << issue;
            EXPECT_EQ(issue["path"], file.string());
            EXPECT_EQ(issue["recovered"], c.kept);
            // The original is kept aside, byte for byte, under the name the notice gives.
            auto copies = corrupt_copies(file);
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(issue["backup"], copies[0].string());
            EXPECT_EQ(*read_file(copies[0]), text);
            EXPECT_NE(started.stderr_text.find("couldn't read " + file.string()), std::string::npos)
                << started.stderr_text;
            // What was kept is saved with the next change.
            ASSERT_TRUE(h.call(store.save, store.save_args).ok);
            EXPECT_TRUE(fs::is_regular_file(file));
        }
    }
}

TEST(RecordStores, HostsKeepTheirGroupsAndForwardsBeforeTheDamage) {
    TempHome home;
    const fs::path file = home.data_dir() / "hosts.json";
    write_text(file, fmt::format(R"({{"groups":[{{"name":"Work"}},{{"name":"Home"}}],)"
                                 R"("forwards":[{{"id":"f1","hostId":"h1","kind":"local","spec":null}}],)"
                                 R"("hosts":[{},{},{{"id":"h3","lab)",
                                 host_record(1), host_record(2)));
    auto started = start_stores();
    Harness& h = *started.harness;
    EXPECT_EQ(h.call("host_list").value.size(), 2u);
    auto groups = h.call("host_groups_load", {{"cached", Json::array()}});
    ASSERT_TRUE(groups.ok) << groups.value;
    EXPECT_NE(groups.value.dump().find("Work"), std::string::npos) << groups.value;
    EXPECT_NE(groups.value.dump().find("Home"), std::string::npos) << groups.value;
    auto forwards = h.call("forward_rules_load", {{"cached", Json::array()}});
    ASSERT_TRUE(forwards.ok) << forwards.value;
    EXPECT_NE(forwards.value.dump().find("\"f1\""), std::string::npos) << forwards.value;
    EXPECT_EQ(h.call("host_load_issue").value["recovered"], 2);
}

// A link to a device that never ends, and a FIFO that never opens, in a store file's place.
TEST(RecordStores, AFileThatNeverEndsOrNeverOpensIsLeftAloneAndTheStoreStartsEmpty) {
    struct Odd {
        std::string name;
        void (*make)(const fs::path&);
        bool (*still_there)(const fs::path&);
    };
    const Odd odd_files[] = {
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
    };
    for (const Store& store : kStores) {
        for (const Odd& odd : odd_files) {
            SCOPED_TRACE(store.file + ": " + odd.name);
            TempHome home;
            const fs::path file = home.data_dir() / store.file;
            fs::create_directories(file.parent_path());
            odd.make(file);

            auto started = start_stores();
            Harness& h = *started.harness;
            EXPECT_EQ(h.call(store.list).value, Json::array());
            const Json issue = h.call(store.issue).value;
            ASSERT_TRUE(issue.is_object()) << issue;
            EXPECT_EQ(issue["path"], file.string());
            EXPECT_TRUE(issue["backup"].is_null());
            EXPECT_NE(started.stderr_text.find("couldn't read " + file.string()), std::string::npos)
                << started.stderr_text;
            EXPECT_TRUE(corrupt_copies(file).empty());

            // Nothing is ever written through it, nor in its place.
            auto saved = h.call(store.save, store.save_args);
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.error(), store.noun + ": " + file.string() +
                                         " couldn't be read or moved aside, so it isn't being overwritten — move "
                                         "or fix it and restart Caldrow");
            EXPECT_TRUE(odd.still_there(file));
            EXPECT_EQ(h.call(store.list).value, Json::array());
        }
    }
}

}  // namespace
}  // namespace caldrow
