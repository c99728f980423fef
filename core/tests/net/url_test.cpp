// Absolute URLs: normalisation, the parser's reasons, and joining references.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/url.hpp"

namespace launcher_core {
namespace {

std::string parsed(std::string_view text) {
  auto url = Url::parse(text);
  return url ? url->as_string() : "error: " + url.error().message();
}

TEST(Url, NormalisesLikeABrowser) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTPS://Example.COM:443", "https://example.com/"},
      {"http://example.com:80/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com:8080/x?q=a b#frag ment", "http://example.com:8080/x?q=a%20b#frag%20ment"},
      {"  https://example.com/path with space  ", "https://example.com/path%20with%20space"},
      {"https://user:pass@example.com/", "https://user:pass@example.com/"},
      {"http://127.0.0.1:3000/api", "http://127.0.0.1:3000/api"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/", "https://xn--e1afmkfd.xn--p1ai/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"ftp://example.com/m.zip", "ftp://example.com/m.zip"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"file:///C:/Games/x", "file:///C:/Games/x"},
      {"", "error: relative URL without a base"},
      {"mods.zip", "error: relative URL without a base"},
      {"/api/client-config", "error: relative URL without a base"},
      {"http://", "error: empty host"},
      {"https://:443/", "error: empty host"},
      {"http://example.com:99999/", "error: invalid port number"},
      {"http://example.com:8x/", "error: invalid port number"},
      {"http://[::1/", "error: invalid IPv6 address"},
      {"http://[1:2:3]/", "error: invalid IPv6 address"},
      {"http://1.2.3.256/", "error: invalid IPv4 address"},
      {"http://1.2.3.4.5/", "error: invalid IPv4 address"},
      {"http://exa mple.com/", "error: invalid domain character"},
      {"http://exa%25mple.com/", "error: invalid domain character"},
      {"http://\xE2\x80\x8B\xF0\x9F\x98\x80\xC2\xAD.invalid\xF0\x90\x80/", "error: invalid international domain name"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
}

TEST(Url, Components) {
  auto url = Url::parse("https://user:secret@Example.com:8443/a/b?x=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "secret");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "f");
  EXPECT_EQ(url->without_query_and_fragment().with_path("/").as_string(),
            "https://user:secret@example.com:8443/");
  auto opaque = Url::parse("mailto:x");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->cannot_be_a_base());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_EQ(Url::parse("https://a/")->port_or_known_default(), 443);
}

TEST(Url, JoinsReferences) {
  const auto base = *Url::parse("https://launcher.example/api/v1/page?q=1#top");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/client-config", "https://launcher.example/api/client-config"},
      {"other", "https://launcher.example/api/v1/other"},
      {"../up", "https://launcher.example/api/up"},
      {"?x=2", "https://launcher.example/api/v1/page?x=2"},
      {"#f", "https://launcher.example/api/v1/page?q=1#f"},
      {"", "https://launcher.example/api/v1/page?q=1"},
      {"//cdn.example/x", "https://cdn.example/x"},
      {"http://elsewhere/y", "http://elsewhere/y"},
  };
  for (const auto& [reference, expected] : cases) {
    auto joined = base.join(reference);
    ASSERT_TRUE(joined) << reference;
    EXPECT_EQ(joined->as_string(), expected) << reference;
  }
  auto opaque = *Url::parse("mailto:x");
  auto failed = opaque.join("y");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "relative URL with a cannot-be-a-base base");
}

}  // namespace
}  // namespace launcher_core
