#pragma once
// The fake agent programs of tests/fakes/agents on a PATH of their own: a folder holding links
// named like the real programs ("claude", "codex", and the ACP agents "gemini", "copilot", …).
// How each fake behaves is chosen through FAKE_AGENT_* environment variables (see
// agents/fake_agent_common.py).

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace caldrow::testing {

// The folder of the fake agents' scripts in the source tree.
std::filesystem::path fake_agents_dir();

class FakeAgentBin {
public:
    // `names` of the programs to offer; "claude" and "codex" run their own fakes, every other
    // name runs the ACP fake.
    explicit FakeAgentBin(const std::vector<std::string>& names);
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace caldrow::testing
