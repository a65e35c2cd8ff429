/*
 * Wraps OpenSSL's digests, random generator, base64 coder and Ed25519 check behind string views,
 * with binary data carried in std::string. The URL-safe base64 functions only translate the
 * alphabet and padding and leave the coding to the standard pair, which feeds OpenSSL in pieces
 * because its lengths are int. When BLAKE2b, random bytes or a signature check fails, the thread's
 * OpenSSL error queue is emptied, so a later failure does not report a stale reason.
 */
#include "common/crypto/crypto.hpp"

#include "common/check.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include <fmt/format.h>

namespace tavix::crypto {
namespace {

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The text of OpenSSL's most recent error on this thread, or a stand-in when it left none.
std::string openssl_error() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL failure";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

bool in_standard_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // SHA-256 is always present in the default provider; failing here is a broken build.
    TAVIX_CHECK(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
                length == digest.size());
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    return hex(sha256(bytes));
}

Result<std::string> blake2b512(std::string_view bytes) {
    // Large enough for the output of any OpenSSL digest; the length it reports decides how much is
    // returned.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_blake2b512(), nullptr) != 1) {
        ERR_clear_error();
        return fail("BLAKE2b-512 is not available");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    // The loop variable must be unsigned: a negative char would shift to a negative index. Byte
    // 0xab gives 'a' from the high half, then 'b' from the low one.
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

Result<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t filled = 0;
    while (filled < n) {
        // RAND_bytes takes an int count, so a request above INT_MAX is filled in several calls.
        const int piece = static_cast<int>(std::min<std::size_t>(n - filled, INT_MAX));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + filled), piece) != 1)
            return fail(fmt::format("no system randomness: {}", openssl_error()));
        filled += static_cast<std::size_t>(piece);
    }
    return out;
}

Result<std::string> random_hex(std::size_t n) {
    if (n == 0) return std::string();
    return hex(TAVIX_TRY(random_bytes(n)));
}

// EVP_EncodeBlock and EVP_DecodeBlock take int lengths: long inputs go through in pieces
// of whole groups.
constexpr std::size_t kGroupsPerPiece = std::size_t{1} << 20;

std::string base64_encode(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the zero byte
    // EVP_EncodeBlock adds at the end: 5 bytes need 4 * 2 + 1 = 9.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    std::size_t written = 0;
    while (!bytes.empty()) {
        // A piece is a multiple of three bytes unless it is the last, so "=" can appear only at
        // the very end of the joined text.
        const std::size_t take = std::min(bytes.size(), 3 * kGroupsPerPiece);
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), bytes_of(bytes),
                                      static_cast<int>(take));
        // The count leaves out the terminating zero, so the next piece overwrites it and the final
        // resize drops it.
        written += static_cast<std::size_t>(n);
        bytes.remove_prefix(take);
    }
    out.resize(written);
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    auto bad = [] { return fail("not base64 text"); };
    if (text.size() % 4 != 0) return bad();
    // Counts "=" in the last two places only. "Zg==" has two, so its single group decodes to 3
    // bytes, of which 1 is kept.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // EVP_DecodeBlock skips surrounding whitespace by itself, so strictness has to come from this
    // scan. It also catches misplaced padding: in "ab=c" one "=" is counted, and the scan of the
    // first three characters then meets it.
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!in_standard_alphabet(text[i])) return bad();
    std::string out(text.size() / 4 * 3 + 1, '\0');
    std::size_t written = 0;
    while (!text.empty()) {
        // Cut at whole groups of four characters, so that each piece decodes on its own.
        const std::size_t take = std::min(text.size(), 4 * kGroupsPerPiece);
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), bytes_of(text),
                                      static_cast<int>(take));
        if (n < 0) return bad();
        written += static_cast<std::size_t>(n);
        text.remove_prefix(take);
    }
    // EVP_DecodeBlock writes the padding out as zero bytes.
    out.resize(written - padding);
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

Result<std::string> base64url_decode(std::string_view text) {
    // One character left over cannot encode a whole byte.
    if (text.size() % 4 == 1) return fail("not base64url text");
    std::string standard;
    standard.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '-') {
            standard.push_back('+');
        } else if (c == '_') {
            standard.push_back('/');
        } else if (c == '+' || c == '/' || !in_standard_alphabet(c)) {
            // "+" and "/" are refused by name because base64_decode would accept them; "=" is
            // outside the alphabet, so padded input fails here too.
            return fail("not base64url text");
        } else {
            standard.push_back(c);
        }
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    // The text is now padded to whole groups, "Zg" having become "Zg==". With a remainder of one
    // ruled out above, at most two "=" were added.
    auto decoded = base64_decode(standard);
    // Replaces the standard decoder's error text, so callers see one message for every rejected
    // input.
    if (!decoded) return fail("not base64url text");
    return decoded;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
    // Wrong sizes are turned away before OpenSSL sees the data.
    if (public_key.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The order matters: a null key or context stops the chain before it is used. No digest is
    // named because Ed25519 does its own hashing, and the whole message goes in one call. Only a
    // result of 1 is a match; 0 and negative values both give false.
    const bool ok =
        pkey && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(md.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
    // A failed check leaves its reason on the thread's error queue; nobody reads it.
    if (!ok) ERR_clear_error();
    return ok;
}

} // namespace tavix::crypto
