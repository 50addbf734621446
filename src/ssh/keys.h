#pragma once
// The user's SSH key pairs in ~/.ssh and in Caldrow's own key folder: listing, fingerprints,
// new pairs made by ssh-keygen, and deleting Caldrow's own.

#include <filesystem>
#include <optional>
#include <string>

namespace caldrow {

class Dispatcher;

// 12 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_key_id();

// The fingerprint word "ssh-keygen -lf" prints for the key (20 s at most); nothing on failure.
std::optional<std::string> key_fingerprint(const std::filesystem::path& path);

// ssh_key_list, ssh_key_fingerprint, ssh_keygen, ssh_key_delete.
void register_key_commands(Dispatcher& dispatcher);

}  // namespace caldrow
