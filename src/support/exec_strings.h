#pragma once
// The null-terminated array of C strings that exec and posix_spawn take, pointing into `items`:
// keep `items` alive and unchanged until the call has been made.

#include <string>
#include <vector>

namespace caldrow {

inline std::vector<char*> exec_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace caldrow
