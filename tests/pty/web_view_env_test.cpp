// The web view's own tuning stays out of the terminals: a real shell in a pseudo-terminal sees
// none of it, except what the user had set before the app started.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/web_tuning.h"
#include "support/env_guard.h"
#include "pty_fixture.h"

namespace caldrow::testing {
namespace {

class WebViewEnvTest : public PtyTest {
protected:
    // The environment a shell in a new pseudo-terminal sees, as its NAME=value lines.
    std::set<std::string> shell_environment(const std::string& id) {
        EXPECT_TRUE(create(id, Json{{"argv", {"/bin/sh", "-c", "env; echo env-done"}}}).ok);
        EXPECT_TRUE(wait_output_contains(id, "env-done"));
        std::set<std::string> lines;
        std::istringstream output(snapshot().output[id]);
        for (std::string line; std::getline(output, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.insert(line);
        }
        return lines;
    }
};

TEST_F(WebViewEnvTest, AShellSeesNoneOfTheWebViewsTuningButWhatTheUserSet) {
    const auto tuning = web_view_tuning(true);
    ASSERT_FALSE(tuning.empty());
    std::vector<std::string> names{"LIBGL_ALWAYS_SOFTWARE"};
    for (const auto& setting : tuning) names.emplace_back(setting.variable);
    EnvGuard env(names);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    // Set by the user before the start: theirs, and their shells keep it.
    for (const auto& setting : tuning) setenv(setting.variable, "users-own", 1);
    tune_web_view();
    const auto users = shell_environment("users");
    for (const auto& setting : tuning) EXPECT_TRUE(users.contains(std::string(setting.variable) + "=users-own")) << setting.variable;

    // Set by the app for its web view: the web view's processes see it, a shell doesn't.
    for (const auto& setting : tuning) unsetenv(setting.variable);
    tune_web_view();
    const auto apps = shell_environment("apps");
    for (const auto& setting : tuning) {
        EXPECT_STREQ(std::getenv(setting.variable), setting.value);
        for (const auto& line : apps) EXPECT_FALSE(line.starts_with(std::string(setting.variable) + "=")) << line;
    }
    EXPECT_TRUE(apps.contains("LIBGL_ALWAYS_SOFTWARE=1"));
}

}  // namespace
}  // namespace caldrow::testing
