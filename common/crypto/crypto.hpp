#pragma once
// Digests, random bytes, base64 and signature checks, all on OpenSSL 3 (which only the
// .cpp files here include).
#include "common/expected.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::crypto {

// ---- digests ---------------------------------------------------------------------------

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The 64-byte BLAKE2b digest. Error: "BLAKE2b-512 is not available".
[[nodiscard]] Result<std::string> blake2b512(std::string_view bytes);

// Two lowercase hexadecimal digits per byte.
std::string hex(std::string_view bytes);
template <std::size_t N> std::string hex(const std::array<unsigned char, N>& bytes) {
    return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// ---- randomness ------------------------------------------------------------------------

// n bytes from a generator seeded by the operating system. Error: "no system randomness: {}".
[[nodiscard]] Result<std::string> random_bytes(std::size_t n);
// 2n lowercase hexadecimal digits of n random bytes; "" for n = 0. Same error text.
[[nodiscard]] Result<std::string> random_hex(std::size_t n);

// ---- base64 ----------------------------------------------------------------------------

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);
// Reads only padded standard base64: any other character (whitespace included), a length
// that is not a multiple of four, or padding anywhere but the end fails with "not base64 text".
[[nodiscard]] Result<std::string> base64_decode(std::string_view text);

// URL- and file-name-safe alphabet ("-" and "_"), without padding (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);
// Reads unpadded URL-safe base64; padding, other characters or an impossible length fail
// with "not base64url text".
[[nodiscard]] Result<std::string> base64url_decode(std::string_view text);

// ---- signatures ------------------------------------------------------------------------

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Whether `signature` (64 raw bytes) is a valid Ed25519 signature of `message` under
// `public_key` (32 raw bytes). Keys or signatures of the wrong size never verify.
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

} // namespace tavix::crypto
