#pragma once
// Files dropped on the window arrive as a text/uri-list; the page wants their paths.

#include <string>
#include <string_view>
#include <vector>

namespace caldrow {

// The local paths of a text/uri-list (RFC 2483): one URI a line, "#" lines are comments, lines
// end in CR LF or LF. Only file URIs of this machine count; anything else is skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace caldrow
