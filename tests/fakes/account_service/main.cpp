// The fake account service as a program, for end-to-end runs:
//   fake_account_service [--port N] [--user EMAIL:PASSWORD[:FIRST NAME]]...
// Prints its base address on the first line of standard output, then serves until it is
// terminated or its standard input closes. Routes under /__fake script answers and add users.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fakes/account_service.h"

int main(int argc, char** argv) {
    int port = 0;
    struct User {
        std::string email, password, first;
    };
    std::vector<User> users;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::stoi(argv[++i]);
        } else if (arg == "--user" && i + 1 < argc) {
            const std::string spec = argv[++i];
            const auto a = spec.find(':');
            const auto b = a == std::string::npos ? a : spec.find(':', a + 1);
            if (a == std::string::npos) {
                std::fprintf(stderr, "fake_account_service: --user wants EMAIL:PASSWORD\n");
                return 2;
            }
            users.push_back({spec.substr(0, a), spec.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                             b == std::string::npos ? "" : spec.substr(b + 1)});
        } else {
            std::fprintf(stderr, "usage: fake_account_service [--port N] [--user EMAIL:PASSWORD[:FIRST]]...\n");
            return 2;
        }
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit the mask

    caldrow::testing::FakeAccountService service(port);
    for (const auto& u : users) {
        const std::string user = u.first.empty() ? "{}" : "{\"firstName\":\"" + u.first + "\"}";
        service.add_user(u.email, u.password, user);
    }
    std::printf("%s\n", service.base().c_str());
    std::fflush(stdout);

    // Standard input closing (the parent went away) ends the program as a signal does.
    std::thread([] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        kill(getpid(), SIGTERM);
    }).detach();
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
