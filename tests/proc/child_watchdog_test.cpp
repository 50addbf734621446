#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_agents.h"
#include "proc/child_start.h"
#include "support/inherited_env.h"
#include "support/json.h"
#include "support/processes.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool appears(const fs::path& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

fs::path child_host() { return fs::read_symlink("/proc/self/exe").parent_path() / "child_host"; }

TEST(ChildWatchdog, AgentsAndWhatTheyStartedEndWhenTheProgramIsKilledOutright) {
    testing::TempHome home;
    testing::TempDir work;
    testing::FakeAgentBin bin({"claude"});
    // One agent that ignores TERM and one that never reads its input, each with a child of its
    // own that ignores TERM too, and three that its tool shell, in a session of its own, left
    // behind outside every group of the program: setsid sleep, (sleep &) and nohup sleep.
    const std::vector<std::string> modes{"ignore_term", "hang"};
    ChildStart host;
    host.executable = child_host().string();
    host.argv = {host.executable, work.path().string()};
    host.argv.insert(host.argv.end(), modes.begin(), modes.end());
    std::map<std::string, std::string> env;
    for (auto& [name, value] : inherited_environment()) env[name] = value;
    env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
    env["HOME"] = home.path().string();
    env["SHELL"] = "/bin/bash";
    env["FAKE_AGENT_CHILD"] = "1";
    env["FAKE_AGENT_ESCAPEES"] = "1";
    for (const auto& [name, value] : env) host.env.push_back(name + "=" + value);
    auto pid = start_child(host);
    ASSERT_TRUE(pid) << pid.error().message;

    std::vector<pid_t> ours;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const fs::path record = work.path() / ("agent-" + std::to_string(i) + ".json");
        ASSERT_TRUE(appears(record, 20s)) << modes[i];
        const Json started = Json::parse(testing::read_text(record));
        ours.push_back(started["pid"].get<pid_t>());
        ours.push_back(started["child"].get<pid_t>());
        for (pid_t escapee : started["escapees"].get<std::vector<pid_t>>()) ours.push_back(escapee);
    }
    ASSERT_TRUE(appears(work.path() / "ready", 20s));
    // The thread that started them has ended: they live on as long as the program does.
    std::this_thread::sleep_for(500ms);
    for (pid_t p : ours) EXPECT_TRUE(testing::process_running(p)) << p;

    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    for (pid_t p : ours) EXPECT_TRUE(testing::ends_within(p, 5s)) << p << " outlived the program";
    for (pid_t p : ours) {
        if (testing::process_running(p)) ::kill(p, SIGKILL);
    }
}

}  // namespace
}  // namespace caldrow
