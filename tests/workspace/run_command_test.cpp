/*
 * Checks the start command that project_run_command proposes for a folder, judging by the files in
 * it. Each table row is built as a real folder on disk, passed by path through the Harness, and
 * its JSON reply compared with the expected one. A folder with nothing usable gives a successful
 * null reply, while malformed arguments give an error with fixed wording.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/harness.h"
#include "support/temp_home.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::TempDir;
using testing::TempHome;

struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // name → content; a name ending in "/" is a folder
    Json expected;                                            // null, or {command, installs}
};

Json run(const char* command, bool installs) { return {{"command", command}, {"installs", installs}}; }

TEST(ProjectRunCommand, ProposesTheUsualStartCommand) {
    TempHome home;
    Harness h;
    const std::string dev = R"({"scripts": {"dev": "vite", "start": "node ."}})";
    // The lock file picks the package manager, with npm when there is none, and a missing
    // node_modules puts an install step in front and sets installs to true. So package.json with
    // yarn.lock alone gives "yarn install && yarn dev". Scripts are tried as dev, start, serve,
    // skipping blank or non-string ones. A Makefile target counts only at the start of a line with
    // the colon right after it, so "  dev:" and "dev :" are ignored.
    const std::vector<Case> cases = {
        {"yarn dev", {{"package.json", dev}, {"yarn.lock", ""}, {"node_modules/", ""}}, run("yarn dev", false)},
        {"yarn install", {{"package.json", dev}, {"yarn.lock", ""}}, run("yarn install && yarn dev", true)},
        {"npm ci", {{"package.json", R"({"scripts": {"start": "node ."}})"}, {"package-lock.json", "{}"}},
         run("npm ci && npm start", true)},
        {"npm install", {{"package.json", R"({"scripts": {"start": "node ."}})"}}, run("npm install && npm start", true)},
        {"npm run serve", {{"package.json", R"({"scripts": {"serve": "x"}})"}, {"node_modules/", ""}},
         run("npm run serve", false)},
        {"blank dev", {{"package.json", R"({"scripts": {"dev": " \t", "start": "s"}})"}, {"node_modules/", ""}},
         run("npm start", false)},
        {"dev not a string", {{"package.json", R"({"scripts": {"dev": 1, "serve": "s"}})"}, {"bun.lock", ""}},
         run("bun install && bun serve", true)},
        {"pnpm over bun", {{"package.json", dev}, {"bun.lockb", ""}, {"pnpm-lock.yaml", ""}, {"node_modules/", ""}},
         run("pnpm dev", false)},
        {"bun.lockb", {{"package.json", dev}, {"bun.lockb", ""}, {"node_modules/", ""}}, run("bun dev", false)},
        {"package.json beats Makefile", {{"package.json", dev}, {"Makefile", "dev:\n"}, {"node_modules/", ""}},
         run("npm run dev", false)},
        {"make dev after run", {{"package.json", R"({"scripts": {}})"}, {"Makefile", "run: build\n\techo\ndev:\n"}},
         run("make dev", false)},
        {"make run", {{"Makefile", "all:\r\nrun:\r\n"}}, run("make run", false)},
        {"make serve", {{"Makefile", "serve: x"}, {"Cargo.toml", ""}}, run("make serve", false)},
        {"phony and indented dev", {{"Makefile", ".PHONY: dev\n  dev:\ndev :\n"}}, Json(nullptr)},
        {"broken package.json", {{"package.json", "{"}, {"go.mod", ""}}, run("go run .", false)},
        {"scripts not an object", {{"package.json", R"({"scripts": ["dev"]})"}, {"manage.py", ""}},
         run("python3 manage.py runserver", false)},
        {"compose before cargo", {{"docker-compose.yml", ""}, {"Cargo.toml", ""}}, run("docker compose up", false)},
        {"compose.yaml", {{"compose.yaml", ""}}, run("docker compose up", false)},
        {"cargo", {{"Cargo.toml", ""}, {"go.mod", ""}}, run("cargo run", false)},
        {"go", {{"go.mod", ""}}, run("go run .", false)},
        {"empty", {}, Json(nullptr)},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps one row's files from deciding the next row's answer.
        TempDir dir;
        for (const auto& [name, content] : c.files) {
            // Binary mode writes the line endings exactly as given, which the Makefile row with
            // \r\n depends on.
            if (name.ends_with('/')) fs::create_directories(dir.path() / name);
            else std::ofstream(dir.path() / name, std::ios::binary) << content;
        }
        auto reply = h.call("project_run_command", {{"path", dir.path().string()}});
        ASSERT_TRUE(reply.ok) << c.label;
        EXPECT_EQ(reply.value, c.expected) << c.label;
        // A null reply has no keys, so asking its iterator for one would throw.
        if (!reply.value.is_null()) {
            EXPECT_EQ(reply.value.begin().key(), "command") << c.label;
        }
    }
}

// The path must name a folder: pointing at go.mod itself gives null, although a folder holding
// that file would give a command.
TEST(ProjectRunCommand, AnswersNullForAFileOrAMissingFolderAndRefusesBadArguments) {
    TempHome home;
    TempDir dir;
    Harness h;
    std::ofstream(dir.path() / "go.mod") << "";
    EXPECT_TRUE(h.call("project_run_command", {{"path", (dir.path() / "go.mod").string()}}).value.is_null());
    EXPECT_TRUE(h.call("project_run_command", {{"path", (dir.path() / "missing").string()}}).value.is_null());
    EXPECT_EQ(h.call("project_run_command", Json::object()).error(),
              "command project_run_command missing required key path");
    EXPECT_EQ(h.call("project_run_command", {{"path", 3}}).error(),
              "invalid args `path` for command `project_run_command`: invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace caldrow
