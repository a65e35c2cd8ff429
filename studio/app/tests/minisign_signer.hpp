/*
 * Makes Ed25519 keys and minisign signatures in memory, so that tests of the updater need no key
 * files. The constructor draws a new key pair and keeps the raw public half, from which public_key
 * builds its text; sign uses the private half for both signatures of its text. The results match
 * only within one object, because each object has its own key although the key id is the same for
 * all.
 */
#pragma once
// Signs like the release tooling does, for tests: a fresh Ed25519 key in minisign's form.
#include "common/crypto/crypto.hpp"
#include "studio/app/upgrade/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace tavix::studio::testing {

class MinisignSigner {
public:
    MinisignSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        unsigned char pk[32];
        // Goes in as the size of the buffer and comes back as the length written, 32 bytes for
        // Ed25519.
        size_t len = sizeof pk;
        EVP_PKEY_get_raw_public_key(key_.get(), pk, &len);
        public_raw_.assign(reinterpret_cast<char*>(pk), len);
    }

    // The build setting: base64 of the two-line public-key text.
    std::string public_key() const {
        // Two bytes of algorithm, eight of key id and 32 of key make 42 bytes, which is 56 base64
        // characters.
        const std::string line = crypto::base64_encode("Ed" + key_id_ + public_raw_);
        return crypto::base64_encode("untrusted comment: minisign public key " + key_id_hex() + "\n" + line + "\n");
    }

    // The service's signature field: base64 of the four-line signature text.
    std::string sign(const std::string& data, bool prehashed = false) const {
        std::string message = data;
        // The prehashed form signs the 64-byte BLAKE2b digest in place of the data and is marked
        // "ED" instead of "Ed" below.
        if (prehashed) {
            message = crypto::blake2b512(data).value();
        }
        const std::string sig = raw_sign(message);
        const std::string trusted = "timestamp:1700000000\tfile:Tavix.AppImage";
        // The second signature covers the first one and the trusted comment without its label, so
        // neither can be exchanged alone.
        const std::string global = raw_sign(sig + trusted);
        const std::string text = "untrusted comment: signature from the release key\n" +
                                 crypto::base64_encode((prehashed ? "ED" : "Ed") + key_id_ + sig) + "\n" +
                                 "trusted comment: " + trusted + "\n" + crypto::base64_encode(global) + "\n";
        return crypto::base64_encode(text);
    }

private:
    std::string raw_sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // No digest is named because Ed25519 hashes by itself, and it signs the message in one
        // call.
        EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return std::string(reinterpret_cast<char*>(sig), len);
    }
    std::string key_id_hex() const {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : key_id_) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
    std::string public_raw_;
    std::string key_id_ = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
};

} // namespace tavix::studio::testing
