/*
 * Tests three helpers for page addresses. resolve_window_url turns a configured window page into a
 * full URL, and page_origin_of says whether a URI belongs to the app's own local origin.
 * asset_key_of maps such a URI to the asset path it names, or to none.
 */
#include <gtest/gtest.h>

#include "platform/webview/origin.h"

namespace qvl::webview {
namespace {

TEST(WebviewOrigin, WindowAddresses) {
  struct Case {
    const char* configured;
    const char* resolved;
  } cases[] = {
      {"index.html", "quorvel://localhost/index.html"},
      {"/index.html", "quorvel://localhost/index.html"},
      {"sub/page.html?x=1", "quorvel://localhost/sub/page.html?x=1"},
      {"http://127.0.0.1:8080/index.html", "http://127.0.0.1:8080/index.html"},
      {"quorvel://localhost/logo.png", "quorvel://localhost/logo.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_window_url(c.configured), c.resolved);
}

TEST(WebviewOrigin, OnlyTheAppsOwnOriginIsLocal) {
  struct Case {
    const char* uri;
    bool local;
  } cases[] = {
      {"quorvel://localhost/index.html", true},
      {"quorvel://localhost/", true},
      {"quorvel://localhost/a/b.html?q=1#f", true},
      {"quorvel://localhost:80/index.html", false},
      {"quorvel://user@localhost/index.html", false},
      {"quorvel://127.0.0.1/index.html", false},
      {"quorvel://localhost.evil/index.html", false},
      {"quorvel://LOCALHOST/index.html", false},
      {"http://localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"http://127.0.0.1:5000/index.html?bridge=1&tauri=1", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>hola", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    PageOrigin o = page_origin_of(c.uri);
    EXPECT_EQ(o.local, c.local) << c.uri;
    // The url field keeps the input verbatim whether or not it is local.
    EXPECT_EQ(o.url, c.uri);
  }
}

TEST(WebviewOrigin, AssetKeys) {
  // The key is the path with query and fragment dropped and percent-escapes decoded, so %2E
  // becomes '.'; a URI without a path yields "/".
  EXPECT_EQ(asset_key_of("quorvel://localhost/index.html"), "/index.html");
  EXPECT_EQ(asset_key_of("quorvel://localhost/logo.png?v=2#top"), "/logo.png");
  EXPECT_EQ(asset_key_of("quorvel://localhost/index%2Ehtml"), "/index.html");
  EXPECT_EQ(asset_key_of("quorvel://localhost"), "/");
  // Only the app's own origin names an asset; an escaped NUL names none.
  EXPECT_EQ(asset_key_of("quorvel://other/index.html"), std::nullopt);
  EXPECT_EQ(asset_key_of("http://localhost/index.html"), std::nullopt);
  EXPECT_EQ(asset_key_of("quorvel://localhost/a%00b"), std::nullopt);
}

}  // namespace
}  // namespace qvl::webview
