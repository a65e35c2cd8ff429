#include "studio/app/upgrade/minisign.hpp"

#include "common/crypto/crypto.hpp"

#include <vector>

#include <fmt/format.h>

namespace tavix::studio::app::upgrade {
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

// The texts may come wrapped: white space between the base64 characters is dropped.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    }
    return crypto::base64_decode(clean);
}

} // namespace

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
    if (algorithm == "ED") message = TAVIX_TRY(crypto::blake2b512(data));
    if (!crypto::ed25519_verify(pk, raw, message))
        return fail("the update's signature does not match the downloaded package");

    auto global = base64_decode(sig_lines[3]);
    const std::string trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
    if (!global || global->size() != kSignature || !crypto::ed25519_verify(pk, *global, raw + trusted))
        return fail("the update's trusted comment does not verify");
    return {};
}

} // namespace tavix::studio::app::upgrade
