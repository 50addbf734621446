/*
 * Walks a dropped URI list line by line and collects the local paths in their original order; a
 * line that can't be converted is skipped without failing the rest.
 */
#include "platform/dropped_files.h"

#include <glib.h>

namespace caldrow {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    std::size_t pos = 0;
    while (pos < uri_list.size()) {
        std::size_t end = uri_list.find('\n', pos);
        // The last line may lack a newline; `pos` then lands past the end and the loop stops.
        if (end == std::string_view::npos) end = uri_list.size();
        std::string line(uri_list.substr(pos, end - pos));
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // g_filename_from_uri refuses other schemes and hosts other than this machine's.
        GError* error = nullptr;
        gchar* hostname = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &hostname, &error);
        if (path && (!hostname || g_strcmp0(hostname, "localhost") == 0 || g_strcmp0(hostname, g_get_host_name()) == 0)) {
            paths.emplace_back(path);
        }
        g_free(path);
        g_free(hostname);
        if (error) g_error_free(error);
    }
    return paths;
}

}  // namespace caldrow
