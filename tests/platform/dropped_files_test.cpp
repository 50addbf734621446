/*
 * Checks which entries of a dropped URI list become local paths, and that they keep their order.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "platform/dropped_files.h"

namespace caldrow::testing {
namespace {

TEST(DroppedFiles, TakesTheLocalPathsOfAUriList) {
    // A file URI may name this machine, so the list is built with its real host name; the same
    // form with another host is left out, as are the comment, the web address and the blank line.
    const std::string host = std::string("file://") + g_get_host_name() + "/srv/x";
    const std::string list = "# dropped from a file manager\r\n"
                             "file:///home/ann/My%20Notes/plan.md\r\n"
                             "file://localhost/tmp/a'b\r\n" +
                             host + "\r\n"
                             "https://example.com/file.txt\r\n"
                             "file://otherhost/etc/passwd\r\n"
                             "\r\n"
                             "file:///no/trailing/newline";
    EXPECT_EQ(paths_from_uri_list(list),
              (std::vector<std::string>{"/home/ann/My Notes/plan.md", "/tmp/a'b", "/srv/x", "/no/trailing/newline"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace caldrow::testing
