/*
 * Tests the crypto helpers. It checks padded standard base64 against unpadded URL-safe base64,
 * SHA-256 against a fixed digest, and the length and variety of random_bytes. It also checks that
 * sha256_file matches sha256 of the same bytes and that it reports a missing file.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace qvl {
namespace {

TEST(Crypto, Base64BothAlphabetsAndPadding) {
  struct Case {
    // "f" pads to Zg== in the standard form and loses its padding in the URL form; the last case
    // shows + and / becoming - and _.
    std::string in, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xfe", "+//+", "-__-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_standard(c.in), c.standard) << c.in;
    EXPECT_EQ(base64url_nopad(c.in), c.url) << c.in;
  }
}

TEST(Crypto, Sha256AndRandomBytes) {
  EXPECT_EQ(hex_lower(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(random_bytes(64).size(), 64u);
  // Two 16-byte draws would match only by chance.
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

TEST(Crypto, Sha256OfAFileIsTheDigestOfAllItsBytes) {
  test::TempDir dir;
  std::string big;
  for (int i = 0; i < 700'000; ++i) big += static_cast<char>(i * 7 % 251);
  for (const std::string& content : {std::string(), std::string("abc"), big}) {
    test::write_file(dir / "f", content);
    auto digest = sha256_file(dir / "f");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, sha256(content)) << content.size() << " bytes";
  }
  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing);
  // The error text starts with the path and ": ".
  EXPECT_TRUE(missing.error().starts_with((dir / "missing").string() + ": ")) << missing.error();
}

}  // namespace
}  // namespace qvl
