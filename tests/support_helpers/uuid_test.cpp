/*
 * Checks that random UUIDs carry the version 4 and variant bits in both text forms, and that fixed
 * bytes are written in order as lowercase hex.
 */
#include "support/uuid.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace caldrow {
namespace {

TEST(Uuid, VersionAndVariantBits) {
    const std::regex hyphenated("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex simple("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto bytes = uuid_v4_bytes();
        // The version is the high half of byte 6, and the variant is the top two bits of byte 8,
        // which must be 10; hence 8, 9, a or b in the patterns.
        EXPECT_EQ(bytes[6] >> 4, 4);
        EXPECT_EQ(bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE(std::regex_match(uuid_v4(), hyphenated));
        const std::string text = uuid_v4_simple();
        EXPECT_TRUE(std::regex_match(text, simple)) << text;
        seen.insert(text);
    }
    // The set drops duplicates, so a repeated value would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, Formatting) {
    const UuidBytes bytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(uuid_hyphenated(bytes), "00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_EQ(uuid_simple(bytes), "0011223344554677" "8899aabbccddeeff");
}

}  // namespace
}  // namespace caldrow
