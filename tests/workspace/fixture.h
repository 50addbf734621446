#pragma once
// A temporary HOME with every command registered, and helpers to put workspaces in its store.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/harness.h"
#include "support/read_file.h"
#include "support/temp_home.h"
#include "workspace/record_json.h"
#include "workspace/store.h"

namespace caldrow {

inline Workspace make_workspace(std::string id, std::string name, std::int64_t position = 1, std::int64_t created = 1) {
    Workspace w;
    w.id = std::move(id);
    w.name = std::move(name);
    w.agent = "claude";
    w.color = "blue";
    w.position = position;
    w.created_at = created;
    return w;
}

class WorkspaceFixture : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::Harness h;
    WorkspaceStore& store = h.state.get<WorkspaceStore>();

    void seed(const Workspace& w) {
        ASSERT_TRUE(change_workspaces(store, [&](WorkspaceMap& records) -> Result<void> {
            records[w.id] = w;
            return {};
        }));
    }
    std::filesystem::path file() const { return home.data_dir() / "workspaces.json"; }
    std::string file_text() const { return read_file(file()).value_or(""); }
    // What the file holds, read back strictly.
    StoreFile on_disk() const {
        auto parsed = read_store_file(file_text());
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message);
        return parsed ? *parsed : StoreFile{};
    }
    // Makes the next save fail: the file's place is taken by a folder.
    void break_writes() {
        std::filesystem::remove(file());
        std::filesystem::create_directories(file() / "blocker");
    }
    void mend_writes() { std::filesystem::remove_all(file()); }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& view : h.call("workspace_list").value) ids.push_back(view["id"]);
        return ids;
    }
};

}  // namespace caldrow
