#include <gtest/gtest.h>

#include <pwd.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "hosts/ssh_args.h"
#include "remote_sftp/operations.h"
#include "support/temp_home.h"
#include "support/test_sshd.h"
#include "support/uuid.h"

namespace caldrow {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::TestSshd;

void chown_to(const fs::path& path, const std::string& user) {
    const passwd* account = getpwnam(user.c_str());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::lchown(path.c_str(), account->pw_uid, account->pw_gid), 0);
}

// A big folder of the account that has only the SFTP subsystem, listed straight over sftp.
class SftpOnlyListing : public ::testing::Test {
protected:
    TempHome home;
    TestSshd sshd;
    std::string work = "t-" + uuid_v4_simple().substr(0, 8);
    fs::path base = fs::path("/home") / TestSshd::user() / work;

    void SetUp() override { fs::create_directories(base); }
    void TearDown() override { fs::remove_all(base); }

    ChildCommand sftp() const {
        Host host;
        host.hostname = "127.0.0.1";
        host.port = sshd.port();
        host.username = TestSshd::user();
        host.identityFile = TestSshd::client_key().string();
        return sftp_batch_argv(host);
    }
};

// The status flags of the opening behind `fd` of process `pid`, as /proc shows them.
long open_flags(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string word;
    while (info >> word) {
        if (word == "flags:") {
            std::string octal;
            info >> octal;
            return std::stol(octal, nullptr, 8);
        }
    }
    return -1;
}

TEST_F(SftpOnlyListing, SftpWritesItsOutputBlockingWhileSshMakesItsErrorsNonBlocking) {
    pid_t pid = -1;
    ChildCommand command = sftp();
    command.started = [&](pid_t started) { pid = started; };
    auto session = SftpSession::start(command, std::chrono::seconds(30));
    ASSERT_TRUE(session) << session.error().text;
    ASSERT_GT(pid, 0);
    // ssh has signed in by now, and set its standard error, which is sftp's, non-blocking: a
    // full pipe would then drop what sftp writes to its standard output, if that were the same.
    EXPECT_NE(open_flags(pid, STDERR_FILENO) & O_NONBLOCK, 0);
    EXPECT_EQ(open_flags(pid, STDOUT_FILENO) & O_NONBLOCK, 0);
    auto ran = (*session)->run({"pwd"});
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->size(), 1u);
    EXPECT_EQ((*ran)[0], std::vector<std::string>{"Remote working directory: /home/" + TestSshd::user()});
}

TEST_F(SftpOnlyListing, AFolderOfThousandsOfFilesAndLinksIsListedWholeEveryTime) {
    const fs::path target = base / "target";
    fs::create_directory(target);
    std::set<std::string> expected{"target"};
    for (int i = 0; i < 2500; ++i) {
        const std::string name = "file-" + std::to_string(i) + ".txt";
        std::ofstream(base / name) << i;
        expected.insert(name);
    }
    for (int i = 0; i < 520; ++i) {
        const std::string name = "link-" + std::to_string(i);
        fs::create_directory_symlink(target, base / name);
        expected.insert(name);
    }
    for (const auto& entry : fs::recursive_directory_iterator(base)) chown_to(entry.path(), TestSshd::user());
    chown_to(base, TestSshd::user());

    RemotePath folder{{work}, false};
    for (int run = 0; run < 4; ++run) {
        auto listed = sftp_list_op(sftp(), std::chrono::seconds(60), folder);
        ASSERT_TRUE(listed.started);
        ASSERT_TRUE(listed.result) << "run " << run << ": " << listed.result.error().text;
        std::set<std::string> names;
        std::size_t link_dirs = 0;
        for (const auto& entry : *listed.result) {
            names.insert(entry.name);
            if (entry.kind == "symlink" && entry.linkDir) ++link_dirs;
        }
        EXPECT_EQ(listed.result->size(), expected.size()) << "run " << run;
        EXPECT_EQ(names, expected) << "run " << run;
        // The links are probed up to 500 of them.
        EXPECT_EQ(link_dirs, 500u) << "run " << run;
    }
}

}  // namespace
}  // namespace caldrow

