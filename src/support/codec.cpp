/*
 * Converts bytes to and from Base64 and hex, and computes SHA-256 and keyed SipHash values.
 * Encoding is done by hand with tables, while decoding goes to libsodium and hashing to OpenSSL.
 * Bad Base64 is an ordinary result the caller must handle; a SipHash failure ends the process.
 */
#include "support/codec.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sodium.h>

namespace caldrow {
namespace {

// siphash13 returns a bare number with no room for an error, so stopping here keeps a wrong hash
// from being used as a real one.
[[noreturn]] void crypto_failure(const char* what) {
    std::fprintf(stderr, "caldrow: codec: %s failed\n", what);
    std::abort();
}

// Fetched on first use and kept for the life of the process. The static's initialisation is
// thread-safe, so concurrent first calls share one fetch.
EVP_MAC* siphash_mac() {
    static EVP_MAC* mac = [] {
        EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        if (!fetched) crypto_failure("loading SipHash");
        return fetched;
    }();
    return mac;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

// A table encoder: the terminals' output goes through here at full speed, and nothing encoded
// here needs the constant-time (several times slower) encoder of the crypto library.
void base64_append(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // `bytes` must not point into `out`: the resize below may move the buffer and leave this
    // pointer dangling.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 3 * 3;
    std::size_t at = out.size();
    out.resize(at + base64_size(bytes.size()));
    char* to = out.data();
    for (std::size_t i = 0; i < whole; i += 3, at += 4) {
        // Three bytes form 24 bits, read as four 6-bit indexes: "Man" is 4D 61 6E and becomes
        // "TWFu".
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        to[at] = kAlphabet[group >> 18];
        to[at + 1] = kAlphabet[(group >> 12) & 63];
        to[at + 2] = kAlphabet[(group >> 6) & 63];
        to[at + 3] = kAlphabet[group & 63];
    }
    // One byte left over gives two characters and "==", two give three characters and "=". Five
    // bytes thus fill 8 characters, the last of them padding.
    if (const std::size_t rest = bytes.size() - whole; rest > 0) {
        const std::uint32_t second = rest == 2 ? in[whole + 1] : 0;
        const std::uint32_t group = (std::uint32_t{in[whole]} << 16) | (second << 8);
        to[at] = kAlphabet[group >> 18];
        to[at + 1] = kAlphabet[(group >> 12) & 63];
        to[at + 2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        to[at + 3] = '=';
    }
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Leaves room to spare: 8 characters get 9 bytes but decode to at most 6. Empty text gives an
    // empty string, not nothing.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    // No characters to ignore and no early end: anything but canonical padded Base64 fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    return hex_lower(digest.data(), digest.size());
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    unsigned char key[16];
    for (int i = 0; i < 8; ++i) {
        // The key is laid out little-endian, k0 before k1, so k0 = 1 sets key[0] to 1 and leaves
        // the next seven bytes zero.
        key[i] = static_cast<unsigned char>(k0 >> (8 * i));
        key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
    }
    // Size and rounds must be set, because OpenSSL defaults to SipHash-2-4 with 16 bytes of
    // output. The parameters point at these locals, which must live until EVP_MAC_init has read
    // them.
    unsigned int c_rounds = 1, d_rounds = 3;
    std::size_t out_size = 8;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &out_size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(siphash_mac()),
                                                                  EVP_MAC_CTX_free);
    unsigned char out[8];
    std::size_t written = 0;
    if (!ctx || !EVP_MAC_init(ctx.get(), key, sizeof key, params) ||
        !EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ||
        !EVP_MAC_final(ctx.get(), out, &written, sizeof out) || written != sizeof out) {
        crypto_failure("SipHash-1-3");
    }
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];  // the 64-bit result, little-endian
    return value;
}

// The high half of each byte comes first, so 0xAF gives "af"; a size of zero gives an empty
// string.
std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace caldrow
