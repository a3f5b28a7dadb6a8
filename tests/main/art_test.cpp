/*
 * Checks that the shipped artwork is minimal 8-bit RGBA PNG, and that the embedded copies match it
 * byte for byte. read_png walks a PNG's chunks, verifying each CRC and collecting the header
 * fields and chunk order into PngInfo, which expect_plain_rgba then holds to exact size and an
 * IHDR, IDAT…, IEND layout. The splash logo and bundle icons are read straight from the source
 * tree. The .ico's directory is parsed by hand and each entry's PNG goes through the same checks.
 * The last two tests compare the splash asset table and the application icon with the files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "main/splash_assets.h"
#include "test_support.h"

namespace qvl {
namespace {

// The source tree's root, taken from the QUORVEL_SOURCE_DIR build definition, so the tests read
// the real files.
const std::filesystem::path kRoot = QUORVEL_SOURCE_DIR;

// Big-endian, as PNG stores lengths and sizes, e.g. bytes 00 00 03 2E give 814. The caller keeps
// at+3 in range.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}
// Little-endian readers for the ICO header and directory.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverting
// the result, as PNG chunk CRCs are defined. 0u - (c & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is XORed in only then.
uint32_t crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) {
    c ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

struct PngInfo {
  uint32_t width = 0, height = 0;
  // interlace starts at -1, so a file without a valid IHDR fails the interlace == 0 check even if
  // the other fields happen to be 0.
  int bit_depth = 0, color_type = 0, interlace = -1;
  std::vector<std::string> chunks;
};

/// Walks the chunks of a PNG file, checking the signature, lengths and CRCs.
PngInfo read_png(const std::string& png, const std::string& what) {
  PngInfo info;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << what;
  size_t at = 8;
  // Each chunk has a 4-byte length, a 4-byte type, `len` data bytes and a 4-byte CRC, hence the
  // 12. The CRC covers the type and the data.
  while (at + 12 <= png.size()) {
    uint32_t len = be32(png, at);
    // A truncated chunk stops the walk; `at` then falls short of the size and the check after the
    // loop fails.
    if (at + 12 + len > png.size()) break;
    std::string type = png.substr(at + 4, 4);
    EXPECT_EQ(be32(png, at + 8 + len), crc32(std::string_view(png).substr(at + 4, 4 + len)))
        << what << " " << type;
    // IHDR data starts at at+8: width, height, then bit depth at offset 8, colour type at 9 and
    // interlace at 12.
    if (type == "IHDR" && len == 13) {
      info.width = be32(png, at + 8);
      info.height = be32(png, at + 12);
      info.bit_depth = uint8_t(png[at + 16]);
      info.color_type = uint8_t(png[at + 17]);
      info.interlace = uint8_t(png[at + 20]);
    }
    info.chunks.push_back(type);
    at += 12 + len;
  }
  // Also catches trailing bytes too short to form a chunk.
  EXPECT_EQ(at, png.size()) << what << ": bytes after the last chunk";
  return info;
}

/// 8-bit RGBA, not interlaced, with nothing but IHDR, IDAT and IEND.
void expect_plain_rgba(const PngInfo& info, uint32_t w, uint32_t h, const std::string& what) {
  EXPECT_EQ(info.width, w) << what;
  EXPECT_EQ(info.height, h) << what;
  EXPECT_EQ(info.bit_depth, 8) << what;
  // Colour type 6 is RGBA in the PNG standard.
  EXPECT_EQ(info.color_type, 6) << what;
  EXPECT_EQ(info.interlace, 0) << what;
  // At least three chunks keeps the front, back and middle checks in bounds. Any ancillary chunk,
  // such as text or gamma, fails the IDAT check.
  ASSERT_GE(info.chunks.size(), 3u) << what;
  EXPECT_EQ(info.chunks.front(), "IHDR") << what;
  EXPECT_EQ(info.chunks.back(), "IEND") << what;
  for (size_t i = 1; i + 1 < info.chunks.size(); ++i)
    EXPECT_EQ(info.chunks[i], "IDAT") << what << " chunk " << i;
}

TEST(Art, SplashLogo) {
  std::string png = test::read_file(kRoot / "splash" / "logo.png");
  expect_plain_rgba(read_png(png, "logo"), 814, 418, "logo");
}

TEST(Art, BundleIcons) {
  struct Case {
    const char* file;
    uint32_t side;
  } cases[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    std::string png = test::read_file(kRoot / "config" / "icons" / c.file);
    expect_plain_rgba(read_png(png, c.file), c.side, c.side, c.file);
  }
}

TEST(Art, IconFileHoldsSevenPngImages) {
  std::string ico = test::read_file(kRoot / "config" / "icons" / "icon.ico");
  // The ICONDIR header is 6 bytes, followed by one 16-byte entry per image.
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0);  // reserved
  EXPECT_EQ(le16(ico, 2), 1);  // an icon, not a cursor
  ASSERT_EQ(le16(ico, 4), 7);
  ASSERT_GE(ico.size(), 6u + 7 * 16);
  const uint32_t sides[] = {16, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 7; ++i) {
    size_t e = 6 + 16 * i;
    std::string what = "entry " + std::to_string(sides[i]);
    // A width or height byte of 0 means 256 in the ICO format.
    uint32_t w = uint8_t(ico[e]) ? uint8_t(ico[e]) : 256;
    uint32_t h = uint8_t(ico[e + 1]) ? uint8_t(ico[e + 1]) : 256;
    EXPECT_EQ(w, sides[i]) << what;
    EXPECT_EQ(h, sides[i]) << what;
    EXPECT_EQ(uint8_t(ico[e + 2]), 0) << what;  // no palette
    EXPECT_EQ(le16(ico, e + 4), 1) << what;     // planes
    EXPECT_EQ(le16(ico, e + 6), 32) << what;    // bits per pixel
    // The entry gives the image's byte size at e+8 and its file offset at e+12.
    uint32_t size = le32(ico, e + 8), offset = le32(ico, e + 12);
    // Summed in 64 bits so a huge offset cannot wrap past the check.
    ASSERT_LE(uint64_t(offset) + size, ico.size()) << what;
    expect_plain_rgba(read_png(ico.substr(offset, size), what), w, h, what);
  }
}

TEST(Art, EmbeddedLogoIsOneUncompressedBrotliBlock) {
  std::string png = test::read_file(kRoot / "splash" / "logo.png");
  AssetTable table = splash_assets();
  ASSERT_TRUE(table.entries.contains("/logo.png"));
  std::string_view stored = table.entries.at("/logo.png").brotli;
  // A four-byte stream and meta-block header, the PNG unchanged, one closing byte.
  ASSERT_EQ(stored.size(), png.size() + 5);
  EXPECT_TRUE(stored.substr(4, png.size()) == png);
  EXPECT_EQ(table.entries.at("/logo.png").mime, "image/png");
}

TEST(Art, EmbeddedApplicationIconIsTheBundleIcon) {
  // The icon built into the program must be the bundle's 128-pixel PNG, byte for byte.
  EXPECT_TRUE(app_icon_png() == test::read_file(kRoot / "config" / "icons" / "128x128.png"));
}

}  // namespace
}  // namespace qvl
