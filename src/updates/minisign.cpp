/*
 * Checks a minisign signature over data in memory and returns its comment once everything holds.
 * Key and signature arrive with two layers of Base64: the outer one wraps the text file, the inner
 * one the binary line within it. After both are decoded and their sizes checked, the key ids are
 * compared, then the file signature is verified, then the one over the comment. The fixed offsets
 * further down rely on those size checks coming first.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "support/codec.h"

namespace caldrow {
namespace {

constexpr const char* kBadEncoding = "Invalid encoding in minisign data";

// Empty lines are dropped and a trailing carriage return is cut, so "a\r\n\nb" gives "a" and "b".
// Line indexes below therefore count non-empty lines only.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

std::optional<std::string> decode_text(std::string_view b64) {
    std::string compact;
    for (char c : b64) {
        if (c != '\n' && c != '\r' && c != ' ') compact += c;
    }
    return base64_decode(compact);
}

}  // namespace

Result<std::string> minisign_verify(std::string_view data, std::string_view public_key_b64,
                                    std::string_view signature_b64) {
    // libsodium answers 1 when it was already started, so only a negative result is a failure.
    if (sodium_init() < 0) return fail("couldn't start libsodium");

    auto key_text = decode_text(public_key_b64);
    if (!key_text) return fail(kBadEncoding);
    auto key_lines = lines_of(*key_text);
    if (key_lines.empty()) return fail(kBadEncoding);
    // Taking the last line lets a key text without its comment line work too.
    auto key = base64_decode(key_lines.back());
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of Ed25519 key.
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return fail(kBadEncoding);

    auto sig_text = decode_text(signature_b64);
    if (!sig_text) return fail(kBadEncoding);
    auto sig_lines = lines_of(*sig_text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrusted)) return fail(kBadEncoding);
    auto signature = base64_decode(sig_lines[1]);
    auto global = base64_decode(sig_lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
    // 64.
    if (!signature || signature->size() != 74 || !global || global->size() != 64) return fail(kBadEncoding);

    const std::string algorithm = signature->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail(kBadEncoding);
    // The ids only say which key was meant, so a mismatch gets a clearer message; the proof is the
    // verification below.
    if (signature->compare(2, 8, *key, 2, 8) != 0) {
        return fail("The signature was created with a different key than the one provided");
    }

    // Skips the 2 algorithm and 8 key id bytes in both buffers.
    const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
    const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
    int checked;
    if (algorithm == "ED") {
        // The signature is made over the full 64-byte hash, so a shorter digest would never
        // verify.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig, digest.data(), digest.size(), pk);
    } else {
        checked = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk);
    }
    if (checked != 0) return fail("The signature verification failed");

    // The trusted comment is signed together with the file signature.
    const std::string comment = sig_lines[2].substr(kTrusted.size());
    // The signed bytes are the 64 signature bytes followed by the comment without its prefix, so
    // neither an edited comment nor one taken from another signature passes.
    std::string signed_comment = signature->substr(10, 64) + comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), pk) != 0) {
        return fail("The signature verification failed");
    }
    return comment;
}

}  // namespace caldrow
