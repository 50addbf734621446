#include "support/codec.h"

#include <gtest/gtest.h>

namespace caldrow {
namespace {

TEST(Codec, Base64RoundTripsTheStandardVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
    // Every length and tail, appended after what a buffer already holds.
    for (std::size_t size = 0; size <= 64; ++size) {
        const std::string plain = all.substr(256 - size - 1, size);
        std::string out = "kept:";
        base64_append(out, plain);
        ASSERT_EQ(out.substr(0, 5), "kept:");
        EXPECT_EQ(base64_decode(out.substr(5)), plain) << size;
    }
}

TEST(Codec, Base64RefusesAnythingNotCanonical) {
    for (const char* text : {"Zg", "Zg=", "Zm8", "Zm9v\n", " Zm9v", "Zm9v=", "Z===", "Zh==", "Zm9=", "Zm-v",
                             "Zm_v", "Zm9v YmFy", "====", "Z"}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

TEST(Codec, Sha256Vectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const auto digest = sha256("abc");
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

TEST(Codec, SipHash13MatchesTheReference) {
    // Computed with an independent reference implementation of SipHash-c-d (checked against the
    // published SipHash-2-4 vector) with c = 1, d = 3. The strings ending in \xff are how a text
    // is hashed for the sync records: its bytes followed by one 0xFF byte.
    const std::pair<std::string, std::uint64_t> vectors[] = {
        {"", 0xd1fba762150c532cull},
        {"\xff", 0x30406ea523c53defull},
        {"a", 0x407448d2b89b1813ull},
        {"abc\xff", 0xef09e0f4895a251dull},
        {"hello world\xff", 0x7161eb5598bec7cfull},
        {"12345678", 0x3489982430560a87ull},
        {"1234567\xff", 0xb9a4f30e757fe044ull},
        {"{\"id\":\"ab12\",\"name\":\"W\xc3\xa9\"}\xff", 0x5e6ad410d18eddffull},
    };
    for (const auto& [bytes, hash] : vectors) EXPECT_EQ(siphash13(bytes), hash) << bytes;

    std::string counting;
    for (int i = 0; i < 64; ++i) counting += static_cast<char>(i);
    EXPECT_EQ(siphash13(counting), 0x75e05fd5bbc870c6ull);
    // With the key 00 01 … 0f (k0 and k1 read little-endian) over the bytes 00 … 0e.
    EXPECT_EQ(siphash13(counting.substr(0, 15), 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull),
              0xd320d86d2a519956ull);
}

TEST(Codec, HexLower) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes, 4), "000fa0ff");
    EXPECT_EQ(hex_lower(bytes, 0), "");
}

}  // namespace
}  // namespace caldrow
