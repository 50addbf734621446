#pragma once

#include <string>
#include <string_view>

namespace caldrow {

// `text` with A-Z turned into a-z; every other byte kept (file extensions, names).
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace caldrow
