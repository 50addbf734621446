/*
 * Pins down the page's content security policy as exact text, and the nonce that ties the policy
 * to the page: the same value has to stand in the header's script-src and in the tags, or the
 * browser refuses the scripts.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/csp.h"

namespace caldrow {
namespace {

TEST(Csp, PolicyAdmitsOnlyOurOriginAndAddsHashesAndNonceToScripts) {
    EXPECT_EQ(html_policy({"sha256-abc=", "sha256-def="}, "n0nce"),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; script-src 'self' 'sha256-abc=' 'sha256-def=' 'nonce-n0nce'; "
              "connect-src 'self' ipc: caldrow://localhost");
}

TEST(Csp, NoncesAreFreshHexadecimal) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string nonce = make_nonce();
        // 32 hexadecimal digits carry 16 bytes.
        ASSERT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Csp, NonceGoesIntoScriptAndStyleTagsOnly) {
    // The upper-case SCRIPT must be matched and keep its spelling, while <scripts> and <styles/>
    // only begin like the wanted names and must stay unchanged.
    const std::string html =
        "<!doctype html><html><head><SCRIPT type=\"module\" src=\"/a.js\"></SCRIPT>"
        "<style>p{}</style><link rel=\"stylesheet\" href=\"/a.css\"><scripts></scripts>"
        "<styles/></head><body><script>\n</script></body></html>";
    EXPECT_EQ(add_nonce(html, "N"),
              "<!doctype html><html><head><SCRIPT nonce=\"N\" type=\"module\" src=\"/a.js\"></SCRIPT>"
              "<style nonce=\"N\">p{}</style><link rel=\"stylesheet\" href=\"/a.css\"><scripts></scripts>"
              "<styles/></head><body><script nonce=\"N\">\n</script></body></html>");
}

}  // namespace
}  // namespace caldrow
