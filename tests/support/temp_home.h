#pragma once
// A fresh temporary HOME for one test: the data folder follows HOME, so every test starts
// with an empty data folder and never touches the user's own; XDG_RUNTIME_DIR is a private
// folder inside it.

#include <filesystem>
#include <optional>
#include <string>

namespace caldrow::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The data folder under this HOME ("Library/Application Support/Caldrow").
    std::filesystem::path data_dir() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_home_;
    std::optional<std::string> previous_runtime_;
};

// A fresh temporary folder, removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace caldrow::testing
