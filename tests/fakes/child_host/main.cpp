// A process that starts agent chats through the program's own chat start, for tests of what
// becomes of them when it is killed outright:
//   child_host FOLDER MODE...
// starts one chat per MODE (the fake agents' FAKE_AGENT_MODE, with the fake agents found along
// PATH), each recording its start in FOLDER/agent-<n>.json, from a thread that ends before the
// host does; then creates FOLDER/ready and waits until it is killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "proc/child_watchdog.h"
#include "support/harness.h"

int main(int argc, char** argv) {
    // As the program does: first thing, with nothing open but the standard streams.
    caldrow::start_child_watchdog();
    if (argc < 3) {
        std::fprintf(stderr, "usage: child_host FOLDER MODE...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    caldrow::testing::Harness h;
    bool started = true;
    // The agents must outlive the thread that started them and end only with this process.
    std::thread([&] {
        for (int i = 2; i < argc && started; ++i) {
            const std::string n = std::to_string(i - 2);
            setenv("FAKE_AGENT_MODE", argv[i], 1);
            setenv("FAKE_AGENT_RECORD", (folder / ("agent-" + n + ".json")).c_str(), 1);
            auto reply = h.call("chat_start", {{"id", "chat-" + n}, {"token", "t"}, {"cwd", folder.string()},
                                               {"trusted", caldrow::Json::array()}});
            if (!reply.ok) {
                std::fprintf(stderr, "child_host: %s\n", reply.error().c_str());
                started = false;
            }
        }
    }).join();
    if (!started) return 1;
    std::ofstream(folder / "ready") << "ready\n";
    for (;;) ::pause();
}
