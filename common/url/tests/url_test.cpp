#include "common/url/url.hpp"

#include <gtest/gtest.h>

namespace tavix::url {
namespace {

TEST(Origin, OfAbsoluteUrls) {
    struct Case {
        std::string_view url;
        std::optional<std::string_view> origin;
    };
    const Case cases[] = {
        {"tavix://localhost/index.html", "tavix://localhost"},
        {"HTTP://127.0.0.1:4321/?token=x", "http://127.0.0.1:4321"},
        {"http://127.0.0.1:4321", "http://127.0.0.1:4321"},
        {"http://127.0.0.1:4321#frag", "http://127.0.0.1:4321"},
        {"http://LocalHost:80/a", "http://localhost"},
        {"https://example.com:443/", "https://example.com"},
        {"https://example.com:80/", "https://example.com:80"},
        {"http://example.com:443/", "http://example.com:443"},
        {"ws://example.com:80/", "ws://example.com"},
        {"http://example.com:/", "http://example.com"},
        {"http://example.com:08080/", "http://example.com:8080"},
        {"http://user:pw@127.0.0.1:4321/", "http://127.0.0.1:4321"},
        {"http://127.0.0.1:4321@evil.example/", "http://evil.example"},
        {"http://[::1]:4321/x", "http://[::1]:4321"},
        {"http://example.com:65536/", std::nullopt},
        {"about:blank", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"http://", std::nullopt},
        {"/relative/path", std::nullopt},
        {"", std::nullopt},
        {"http://exa mple.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto o = origin(c.url);
        if (c.origin) {
            EXPECT_EQ(o, std::optional<std::string>(std::string(*c.origin))) << c.url;
        } else {
            EXPECT_EQ(o, std::nullopt) << c.url;
        }
    }
    EXPECT_TRUE(same_origin("http://127.0.0.1:4321/app?x", "http://127.0.0.1:4321"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:4322/app", "http://127.0.0.1:4321"));
    EXPECT_FALSE(same_origin("about:blank", ""));
}

TEST(PercentEncoding, EncodesAllButUnreservedAndDecodesBack) {
    struct Case {
        std::string_view bytes, text;
    };
    const Case cases[] = {
        {"", ""},           {"plain-._~09AZaz", "plain-._~09AZaz"}, {"a b/c?d&e=f", "a%20b%2Fc%3Fd%26e%3Df"},
        {"100%", "100%25"}, {"\xE2\x82\xAC", "%E2%82%AC"},          {std::string_view("\0\xff", 2), "%00%FF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_encode(c.bytes), c.text);
        EXPECT_EQ(percent_decode(c.text).value(), c.bytes) << c.text;
    }
    EXPECT_EQ(percent_decode("a+b%2b").value(), "a+b+");
    EXPECT_EQ(percent_decode("%e2%82%ac").value(), "\xE2\x82\xAC");
    for (std::string_view bad : {"%", "%4", "%zz", "ok%2"})
        EXPECT_EQ(percent_decode(bad).error(), "invalid percent-encoding: " + std::string(bad)) << bad;
}

TEST(QueryParameter, SetInAUrl) {
    struct Case {
        std::string_view url, value, expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4321/", "abc", "http://127.0.0.1:4321/?token=abc"},
        {"http://127.0.0.1:4321/app?x=1", "a b&c", "http://127.0.0.1:4321/app?x=1&token=a%20b%26c"},
        {"http://h/?token=old&x=1&token=older", "new", "http://h/?token=new&x=1"},
        {"http://h/#frag", "t", "http://h/?token=t#frag"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_query_parameter(c.url, "token", c.value).value(), c.expected) << c.url;
    EXPECT_TRUE(validate("http://h/a?b#c"));
    EXPECT_TRUE(validate("not a url").error().starts_with("not a url: "));
    auto bad = with_query_parameter("not a url", "token", "t");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("not a url: ")) << bad.error();
}

TEST(QueryParameter, FirstMatchDecoded) {
    struct Case {
        std::string_view target, name;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {"/api/events?token=abc", "token", "abc"},
        {"/?a=1&token=x%2By&token=z", "token", "x+y"},
        {"/?q=a+b", "q", "a b"},
        {"/?flag&x=1", "flag", ""},
        {"/?token=", "token", ""},
        {"/?tokens=1", "token", std::nullopt},
        {"/api/events", "token", std::nullopt},
        {"not a target", "token", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = query_parameter(c.target, c.name);
        if (c.value) {
            EXPECT_EQ(v, std::optional<std::string>(std::string(*c.value))) << c.target;
        } else {
            EXPECT_EQ(v, std::nullopt) << c.target;
        }
    }
}

} // namespace
} // namespace tavix::url
