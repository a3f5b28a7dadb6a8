#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace qvl {
namespace {

TEST(Crypto, Base64BothAlphabetsAndPadding) {
  struct Case {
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
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

}  // namespace
}  // namespace qvl
