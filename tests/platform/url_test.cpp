/*
 * Checks normalize_url, which prepares addresses for the HTTP client, and parse_url_parts, which
 * splits an address of any scheme into its parts.
 */
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>

namespace qvl {
namespace {

// Normalising lower-cases the scheme, adds the root path and keeps the host's case. A bad port, a
// relative address, an unsupported scheme or an embedded NUL is refused with a non-empty message.
TEST(Url, NormalFormOrTheParsersFailure) {
  struct Case {
    std::string url;
    std::string normal;  // empty: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/index.html?bridge=1&tauri=1",
       "http://127.0.0.1:8080/index.html?bridge=1&tauri=1"},
      {"HTTP://LOCALHOST:8080", "http://LOCALHOST:8080/"},
      {"http://127.0.0.1:abc/index.html", ""},
      {"http://127.0.0.1: 80/index.html", ""},
      {"index.html", ""},
      // A scheme the HTTP client does not speak is no address for it.
      {"quorvel://localhost/index.html", ""},
      // Not cut short at the NUL into another address.
      {std::string("http://127.0.0.1:8080/\0@elsewhere", 33), ""},
  };
  for (const Case& c : cases) {
    auto normal = normalize_url(c.url);
    if (c.normal.empty()) {
      ASSERT_FALSE(normal) << c.url;
      EXPECT_FALSE(normal.error().empty()) << c.url;
    } else {
      ASSERT_TRUE(normal) << c.url << ": " << normal.error();
      EXPECT_EQ(*normal, c.normal);
    }
  }
}

// Scheme and host come back lower-cased, user name and password as written, and search and hash
// without their '?' and '#'. The scheme's default port comes back as an empty port.
TEST(Url, PartsOfAnyScheme) {
  auto parts = parse_url_parts("Quorvel://User:Pw@LocalHost:81/a/b?q=1#f");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->protocol, "quorvel");
  EXPECT_EQ(parts->username, "User");
  EXPECT_EQ(parts->password, "Pw");
  EXPECT_EQ(parts->hostname, "localhost");
  EXPECT_EQ(parts->port, "81");
  EXPECT_EQ(parts->pathname, "/a/b");
  EXPECT_EQ(parts->search, "q=1");
  EXPECT_EQ(parts->hash, "f");
  auto https = parse_url_parts("https://example.com:443/");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->port, "");
  EXPECT_FALSE(parse_url_parts("index.html"));
  // The explicit length 20 keeps the NUL and the 'b' in the string, and the address must be
  // refused.
  EXPECT_FALSE(parse_url_parts(std::string("https://a.example/\0b", 20)));
}

}  // namespace
}  // namespace qvl
