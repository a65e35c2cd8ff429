/*
 * Checks the crypto wrappers against known digests, base64 texts and RFC 8032 signatures, and
 * against malformed input that must be refused. Random output has no expected value, so only its
 * length, alphabet and freshness are tested. The base64 tests go from tables of short cases to an
 * input long enough to pass through the coder in several pieces.
 */
#include "common/crypto/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tavix::crypto {
namespace {

// Turns pairs of digits into bytes, "72" into the single byte 0x72. An odd last digit is dropped
// without notice, so the constants below need an even length.
std::string unhex(std::string_view digits) {
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Digests, KnownValues) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256("abc")), sha256_hex("abc"));
    // The explicit length keeps the zero byte and what follows; a plain literal would end at "a".
    // The next check shows that those later bytes do change the digest.
    EXPECT_EQ(sha256(std::string("a\0b", 3)), sha256(std::string("a\0b", 3)));
    EXPECT_NE(sha256(std::string("a\0b", 3)), sha256("a"));
    auto blake = blake2b512("abc");
    ASSERT_TRUE(blake);
    EXPECT_EQ(hex(*blake), "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de453"
                           "3cc9518d38aa8dbf1925ab92386edd4009923");
    // The bytes 0x80 and 0xff have the top bit set, which would go wrong if hex treated them as
    // signed.
    EXPECT_EQ(hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

TEST(Randomness, FreshBytesOfTheAskedLength) {
    EXPECT_EQ(random_bytes(0).value(), "");
    EXPECT_EQ(random_hex(0).value(), "");
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto bytes = random_bytes(32);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 32u);
        seen.insert(*bytes);
    }
    // Eight draws of 256 bits will not collide in practice, so a smaller set means repeated
    // output.
    EXPECT_EQ(seen.size(), 8u);
    auto digits = random_hex(16);
    ASSERT_TRUE(digits);
    EXPECT_EQ(digits->size(), 32u);
    EXPECT_EQ(digits->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_hex(16).value(), *digits);
}

TEST(Base64, StandardAlphabetWithPadding) {
    struct Case {
        std::string_view bytes, text;
    };
    // The lengths cover one, two and no bytes left over after whole groups. The last case reaches
    // the two symbols: 0xfb 0xff splits into 62, 63 and 60, which are "+", "/" and "8".
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text).value(), c.bytes) << c.text;
    }
    // "Zg=" , "Zg" and "Zm9v\n" fail on length. The others have a length divisible by four and
    // must fail on a character, such as the inner padding of "Zg==Zg==" or the URL-safe signs of
    // "-_8=".
    for (std::string_view bad : {"Zg=", "Zg", "Zm9v\n", "Zm 9", "Z===", "====", "=Zm9", "Zg==Zg==", "-_8=", "Zm9\x80"})
        EXPECT_EQ(base64_decode(bad).error(), "not base64 text") << bad;
}

TEST(Base64, UrlSafeAlphabetWithoutPadding) {
    struct Case {
        std::string_view bytes, text;
    };
    // The bytes 0xfb 0xef 0xbe split into four times 62, so every character of the result is "-".
    const Case cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64url_encode(c.bytes), c.text);
        EXPECT_EQ(base64url_decode(c.text).value(), c.bytes) << c.text;
    }
    // "Z", "Zm9vY" and "Zm9v\n" leave one character over after whole groups; the rest fail on a
    // character, padding included.
    for (std::string_view bad : {"Zg==", "Zm8=", "+/8", "Z", "Zm9vY", "a b", "Zm9v\n"})
        EXPECT_EQ(base64url_decode(bad).error(), "not base64url text") << bad;
}

TEST(Base64, ShortAndBinaryInputsRoundTrip) {
    for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        EXPECT_EQ(base64_decode(base64_encode(s)).value(), s);
    }
}

TEST(Base64, LongInputsRoundTrip) {
    std::string bytes;
    // Makes 7340037 bytes, which the encoder takes as two pieces of 3145728 and one of 1048581;
    // decoding needs three pieces as well. As 131 is odd, the pattern runs through all 256 byte
    // values before it repeats.
    for (std::size_t i = 0; i < (std::size_t{7} << 20) + 5; ++i) bytes.push_back(static_cast<char>(i * 131));
    EXPECT_EQ(base64_decode(base64_encode(bytes)).value(), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)).value(), bytes);
}

TEST(Ed25519, VerifiesKnownSignaturesAndNothingElse) {
    // Test vectors 1 and 2 of RFC 8032.
    const std::string key1 = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string sig1 =
        unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
              "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    const std::string key2 = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const std::string sig2 =
        unhex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f"
              "3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    const std::string msg2 = unhex("72");
    EXPECT_TRUE(ed25519_verify(key1, sig1, ""));
    EXPECT_TRUE(ed25519_verify(key2, sig2, msg2));

    std::string flipped = sig2;
    // Changes one bit and keeps the length, so the signature passes the size check and must be
    // refused by the verification itself.
    flipped[10] ^= 1;
    struct Case {
        std::string_view what;
        std::string key, sig, msg;
    };
    // "s" is 0x73, one bit away from the signed message 0x72. The first three cases have valid
    // sizes and reach OpenSSL; the last three stop at the size check.
    const Case cases[] = {
        {"another message", key2, sig2, "s"},         {"another key", key1, sig2, msg2},
        {"a changed signature", key2, flipped, msg2}, {"a short key", key2.substr(0, 31), sig2, msg2},
        {"a long signature", key2, sig2 + "x", msg2}, {"an empty signature", key2, "", msg2},
    };
    for (const auto& c : cases) EXPECT_FALSE(ed25519_verify(c.key, c.sig, c.msg)) << c.what;
}

} // namespace
} // namespace tavix::crypto
