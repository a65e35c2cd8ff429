#pragma once
// Ed25519 signatures in minisign's text form, as the updater's public key and the update
// service's signatures are written: base64 of a two-line public key (a comment and the key)
// and base64 of a four-line signature (comment, signature, trusted comment, global signature).
#include "common/expected.hpp"

#include <string>
#include <string_view>

namespace tavix::studio::app::upgrade {

// Checks `signature` (the service's base64 text) of `data` with `public_key` (the build's
// base64 text): the key ids match, the signature over the data (or its BLAKE2b-512 digest
// for prehashed signatures) and the global signature over signature and trusted comment.
[[nodiscard]] Status verify(std::string_view data, std::string_view signature, std::string_view public_key);

} // namespace tavix::studio::app::upgrade
