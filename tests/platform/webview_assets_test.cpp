/*
 * Checks the embedded splash assets: both entries must decompress byte for byte to their files
 * under the splash source directory, the table carries no CSP hashes, and decompress_asset must
 * reject damaged or empty input rather than return output.
 */
#include <gtest/gtest.h>

#include "main/splash_assets.h"
#include "platform/webview/assets.h"
#include "test_support.h"

namespace qvl {
namespace {

TEST(WebviewAssets, SplashEntriesDecompressToTheirFiles) {
  AssetTable table = splash_assets();
  // Exactly two entries, so adding or dropping a splash asset fails this test.
  ASSERT_EQ(table.entries.size(), 2u);
  for (const char* key : {"/index.html", "/logo.png"}) {
    auto it = table.entries.find(key);
    ASSERT_NE(it, table.entries.end()) << key;
    auto served = decompress_asset(it->second);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(*served, test::read_file(std::string(QUORVEL_SOURCE_DIR) + "/splash" + key)) << key;
  }
  EXPECT_TRUE(table.csp_hashes_all.empty());
  EXPECT_TRUE(table.csp_hashes_per_page.empty());
}

TEST(WebviewAssets, BrokenStreamsFail) {
  AssetTable table = splash_assets();
  std::string page(table.entries.at("/index.html").brotli);
  // Halving leaves an unfinished stream and appending two bytes puts data after a finished one;
  // each must be an error.
  std::string truncated = page.substr(0, page.size() / 2);
  std::string trailing = page + "xx";
  std::string garbage = "\xff\xff\xff\xff not brotli";
  for (const std::string* bytes : {&truncated, &trailing, &garbage}) {
    auto r = decompress_asset(EmbeddedAsset{*bytes, "text/html"});
    EXPECT_FALSE(r);
  }
  EXPECT_FALSE(decompress_asset(EmbeddedAsset{"", "text/html"}));
}

}  // namespace
}  // namespace qvl
