#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace caldrow::testing {
namespace {

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "caldrow-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::canonical(pattern);
}

void remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path, ec);
}

}  // namespace

TempHome::TempHome() : path_(make_temp_dir()) {
    if (const char* home = std::getenv("HOME")) previous_home_ = home;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) previous_runtime_ = runtime;
    setenv("HOME", path_.c_str(), 1);
    // The user's runtime folder follows too: what the program keeps there (a workspace's socket
    // folders) goes with the test instead of piling up in the machine's own.
    const auto runtime = path_ / "run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TempHome::~TempHome() {
    if (previous_home_) setenv("HOME", previous_home_->c_str(), 1);
    else unsetenv("HOME");
    if (previous_runtime_) setenv("XDG_RUNTIME_DIR", previous_runtime_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    remove_tree(path_);
}

std::filesystem::path TempHome::data_dir() const {
    return path_ / "Library" / "Application Support" / "Caldrow";
}

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() { remove_tree(path_); }

}  // namespace caldrow::testing
