#include "studio/app/upgrade/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::minisign {
namespace {

constexpr std::size_t kKeyId = 8;
constexpr std::size_t kPublicKey = 32;
constexpr std::size_t kSignature = 64;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

bool ed25519_ok(std::string_view key, std::string_view signature, std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1)
        return fail("BLAKE2b-512 is not available");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    }
    if (clean.size() % 4 != 0) return fail("not base64 text");
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return fail("not base64 text");
    std::size_t padding = 0;
    if (!clean.empty() && clean.back() == '=') ++padding;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

Status verify(std::string_view data, std::string_view signature, std::string_view public_key) {
    auto key_text = base64_decode(public_key);
    if (!key_text) return fail("the updater's public key is not base64 text");
    auto key_lines = lines_of(*key_text);
    if (key_lines.size() < 2) return fail("the updater's public key has no key line");
    auto key = base64_decode(key_lines[1]);
    if (!key || key->size() != 2 + kKeyId + kPublicKey || key->substr(0, 2) != "Ed")
        return fail("the updater's public key is not an Ed25519 key");

    auto sig_text = base64_decode(signature);
    if (!sig_text) return fail("the update's signature is not base64 text");
    auto sig_lines = lines_of(*sig_text);
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
        return fail("the update's signature is not a minisign signature");
    auto sig = base64_decode(sig_lines[1]);
    if (!sig || sig->size() != 2 + kKeyId + kSignature) return fail("the update's signature is malformed");
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail("the update's signature uses an unknown algorithm");
    if (sig->substr(2, kKeyId) != key->substr(2, kKeyId))
        return fail("the update was signed with another key than the updater's");

    const std::string pk = key->substr(2 + kKeyId);
    const std::string raw = sig->substr(2 + kKeyId);
    std::string message(data);
    if (algorithm == "ED") message = TAVIX_TRY(blake2b512(data));
    if (!ed25519_ok(pk, raw, message)) return fail("the update's signature does not match the downloaded package");

    auto global = base64_decode(sig_lines[3]);
    const std::string trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
    if (!global || global->size() != kSignature || !ed25519_ok(pk, *global, raw + trusted))
        return fail("the update's trusted comment does not verify");
    return {};
}

} // namespace tavix::studio::minisign
