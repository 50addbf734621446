#pragma once
// Saves the environment variables a test changes and puts them back at the end of its scope.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace caldrow::testing {

class EnvGuard {
public:
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& name : names_) {
            const char* value = std::getenv(name.c_str());
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~EnvGuard() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i]) setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else unsetenv(names_[i].c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace caldrow::testing
