#include "remote_sftp/session.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/processes.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace caldrow {
namespace {

TEST(SftpSession, ASessionThatNeverAnswersEndsWithTheSshItStarted) {
    // An sftp that starts its connection (here a sleep standing in for ssh) and never answers.
    testing::TempDir dir;
    const auto sftp = dir.path() / "sftp";
    const auto pid_file = dir.path() / "ssh.pid";
    // `$!` is the pid of the background sleep, and `wait` keeps the script alive without a reply.
    std::ofstream(sftp) << "#!/bin/sh\nsleep 600 &\necho $! > \"" << pid_file.string() << "\"\nwait\n";
    ::chmod(sftp.c_str(), 0755);
    ChildCommand command{sftp.string(), {}, {}, {}, {}, {}};

    auto session = SftpSession::start(command, std::chrono::seconds(1));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, SftpError::Kind::TimedOut);
    const pid_t ssh = std::atoi(testing::read_text(pid_file).c_str());
    // atoi gives 0 for empty text, and kill(0) would signal the test's own process group.
    ASSERT_GT(ssh, 1);
    EXPECT_TRUE(testing::ends_within(ssh, std::chrono::seconds(2))) << "the session's ssh outlived it";
    if (testing::process_running(ssh)) ::kill(ssh, SIGKILL);
}

}  // namespace
}  // namespace caldrow
