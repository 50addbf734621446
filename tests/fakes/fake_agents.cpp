#include "fakes/fake_agents.h"

namespace fs = std::filesystem;

namespace caldrow::testing {

// __FILE__ is relative to the build folder when the build lies inside the source tree; links made
// from it must not be.
fs::path fake_agents_dir() { return fs::absolute(fs::path(__FILE__).parent_path() / "agents"); }

FakeAgentBin::FakeAgentBin(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        const std::string script = name == "claude" || name == "codex" ? name : "acp-agent";
        fs::create_symlink(fake_agents_dir() / script, dir_.path() / name);
    }
}

}  // namespace caldrow::testing
