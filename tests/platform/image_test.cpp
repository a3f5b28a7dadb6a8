/*
 * Tests the RgbaImage pixel buffer, PNG encoding and saving, decoding PNG bytes into 8-bit RGBA,
 * recognition of other image formats, the per-side size limit and nearest-neighbour resizing.
 * Inputs for the decoder are built by test::forge_png from RawPng descriptions, given in order as
 * width, height, bit depth, PNG colour type, interlace flag, palette bytes, transparency bytes and
 * samples. This lets every colour type and depth be fed to the decoder without a separate encoder.
 * pattern makes pictures whose bytes are hard to get right by accident, and expect_pixels compares
 * an image with a per-pixel function. The Spanish error texts are those returned by
 * image_save_error_to_string and image_decode_error_to_string.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "png_forge.h"
#include "test_support.h"

namespace qvl {
namespace {
using Kind = ImageDecodeError::Kind;
using test::RawPng;
using namespace std::string_literals;

/// A picture whose every pixel differs from its neighbours, alpha included.
RgbaImage pattern(uint32_t width, uint32_t height) {
  // A new RgbaImage starts with every pixel at 0, 0, 0, 0, so any pixel the loops below skipped
  // would show up as transparent black.
  RgbaImage image(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Each channel wraps modulo 256 through the uint8_t casts. For example, pixel (2, 3) becomes
      // r = 2*7+3 = 17, g = 3*13+1 = 40, b = 2^3 = 1 and a = 2*3+3 = 9.
      image.set_pixel(
          x, y, {uint8_t(x * 7 + y), uint8_t(y * 13 + 1), uint8_t(x ^ y), uint8_t(x * y + 3)});
    }
  }
  return image;
}

void expect_pixels(const RgbaImage& image, uint32_t width, uint32_t height,
                   const std::function<Rgba(uint32_t, uint32_t)>& expected,
                   const std::string& label) {
  ASSERT_EQ(image.width(), width) << label;
  ASSERT_EQ(image.height(), height) << label;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The ASSERT returns only from this helper at the first mismatch, so one wrong picture
      // reports a single pixel rather than thousands of them.
      Rgba want = expected(x, y), got = image.pixel(x, y);
      ASSERT_EQ(got, want) << label << " at (" << x << ", " << y << "): got " << int(got.r) << ","
                           << int(got.g) << "," << int(got.b) << "," << int(got.a);
    }
  }
}

TEST(RgbaImage, StartsTransparentAndKeepsPixelsWhereTheyWereSet) {
  RgbaImage image(3, 2);
  // 3 x 2 pixels at four bytes each gives 24 bytes.
  EXPECT_EQ(image.bytes().size(), 24u);
  EXPECT_EQ(image.pixel(2, 1), (Rgba{0, 0, 0, 0}));
  image.set_pixel(2, 1, {1, 2, 3, 4});
  image.set_pixel(0, 1, {9, 9, 9, 9});
  EXPECT_EQ(image.pixel(2, 1), (Rgba{1, 2, 3, 4}));
  // Row-major, four bytes per pixel, no padding.
  EXPECT_EQ(image.bytes()[(1 * 3 + 2) * 4 + 3], 4);
  EXPECT_EQ(image.bytes()[(1 * 3 + 0) * 4], 9);
}

TEST(PngEncode, RoundTripsEveryChannelExactly) {
  // The sizes include a single pixel, a square, an odd width and a width of 300 with only two
  // rows, so row lengths vary widely.
  for (auto [w, h] : {std::pair{1u, 1u}, {64u, 64u}, {37u, 5u}, {300u, 2u}}) {
    RgbaImage image = pattern(w, h);
    auto bytes = encode_png(image);
    ASSERT_TRUE(bytes.has_value()) << image_save_error_to_string(bytes.error());
    // The encoded bytes must begin with the eight-byte PNG signature.
    EXPECT_TRUE(bytes->starts_with(std::string("\x89PNG\r\n\x1a\n", 8)));
    auto back = decode_image(*bytes);
    ASSERT_TRUE(back.has_value()) << image_decode_error_to_string(back.error());
    EXPECT_EQ(back->width(), w);
    EXPECT_EQ(back->height(), h);
    // Comparing the whole buffers requires the encode and decode round trip to be lossless in all
    // four channels, alpha included.
    EXPECT_EQ(back->bytes(), image.bytes()) << w << "x" << h;
  }
}

TEST(PngEncode, AnEmptyPictureIsRefusedWithTheEncodersText) {
  // A picture with zero width is refused by encode_png with Kind::Encode. The detail text comes
  // from the encoder and is appended after the Spanish prefix.
  auto bytes = encode_png(RgbaImage(0, 4));
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind, ImageSaveError::Kind::Encode);
  EXPECT_FALSE(bytes.error().detail.empty());
  EXPECT_TRUE(image_save_error_to_string(bytes.error()).starts_with("no se pudo codificar"));
}

TEST(PngSave, WritesTheEncodedBytesOrTellsWhyNot) {
  test::TempDir dir;
  RgbaImage image = pattern(8, 8);
  ASSERT_TRUE(save_png(image, dir / "head.png").has_value());
  EXPECT_EQ(test::read_file(dir / "head.png"), encode_png(image).value());

  // A 5000-byte file already at the path must be replaced entirely. The equality check below fails
  // if any of its tail were left behind.
  test::write_file(dir / "old.png", std::string(5000, 'x'));
  ASSERT_TRUE(save_png(image, dir / "old.png").has_value());
  EXPECT_EQ(test::read_file(dir / "old.png"), encode_png(image).value());

  // The directory "no" does not exist, so the save fails with Kind::Io and the text is the prefix
  // followed by the system's ENOENT message.
  auto missing = save_png(image, dir / "no" / "head.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ImageSaveError::Kind::Io);
  EXPECT_EQ(image_save_error_to_string(missing.error()),
            std::string("no se pudo guardar la imagen: ") + std::strerror(ENOENT));
}

/// Every stored form of PNG comes out as the same 8-bit RGBA.
TEST(PngDecode, ConvertsEveryColourTypeAndDepthToRgba8) {
  struct Case {
    const char* label;
    RawPng png;
    std::function<Rgba(uint32_t, uint32_t)> expected;
  };
  // 5 x 3 pixels is small, and a width of 5 means 1-, 2- and 4-bit rows do not fill whole bytes.
  const uint32_t w = 5, h = 3;
  // fill lists the samples row by row, with the channels of each pixel next to each other, and
  // keeps every sample as 16 bits whatever the case's bit depth.
  auto fill = [&](int channels, const std::function<uint16_t(uint32_t, uint32_t, int)>& f) {
    std::vector<uint16_t> s;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) s.push_back(f(x, y, c));
    return s;
  };
  // Channel c is offset by c*60, so the channels of one pixel differ. For example, pixel (1, 0)
  // gives 40, 100 and 160, the key colour used further down.
  auto v8 = [](uint32_t x, uint32_t y, int c) { return uint16_t((x * 40 + y * 9 + c * 60) % 256); };
  auto grey = [&](uint32_t x, uint32_t y) { return uint8_t(v8(x, y, 0)); };
  // The palette holds four RGB entries of three bytes each, which matches the four indices
  // produced by index.
  std::string palette = std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 12);

  std::vector<Case> cases;
  // Colour type 0 is grey. Each grey value is copied into r, g and b, and alpha is 255 when there
  // is no transparency.
  cases.push_back({"grey 8", {w, h, 8, 0, false, "", "", fill(1, v8)}, [&](uint32_t x, uint32_t y) {
                     return Rgba{grey(x, y), grey(x, y), grey(x, y), 255};
                   }});
  // One-bit grey samples 0 and 1 must come out as 0 and 255.
  cases.push_back({"grey 1",
                   {w, h, 1, 0, false, "", "",
                    fill(1, [](uint32_t x, uint32_t y, int) { return uint16_t((x + y) % 2); })},
                   [](uint32_t x, uint32_t y) {
                     uint8_t v = (x + y) % 2 ? 255 : 0;
                     return Rgba{v, v, v, 255};
                   }});
  cases.push_back(
      {"grey 4",
       {w, h, 4, 0, false, "", "",
        fill(1, [](uint32_t x, uint32_t y, int) { return uint16_t((x + 3 * y) % 16); })},
       [](uint32_t x, uint32_t y) {
         // Four-bit samples scale by 17, so 15 becomes 255. For example, pixel (2, 1) holds 5,
         // which becomes 85.
         uint8_t v = uint8_t((x + 3 * y) % 16 * 17);
         return Rgba{v, v, v, 255};
       }});
  // The two transparency bytes hold the same grey value that the expected function compares with.
  // Only pixels equal to that key get alpha 0.
  cases.push_back({"grey 8 with a transparent key",
                   {w, h, 8, 0, false, "", std::string("\0\x28", 2), fill(1, v8)},
                   [&](uint32_t x, uint32_t y) {
                     uint8_t g = grey(x, y);
                     return Rgba{g, g, g, uint8_t(g == 0x28 ? 0 : 255)};
                   }});
  cases.push_back(
      {"grey + alpha 8", {w, h, 8, 4, false, "", "", fill(2, v8)}, [&](uint32_t x, uint32_t y) {
         uint8_t g = grey(x, y);
         return Rgba{g, g, g, uint8_t(v8(x, y, 1))};
       }});
  cases.push_back(
      {"grey + alpha 16",
       {w, h, 16, 4, false, "", "",
        fill(2, [&](uint32_t x, uint32_t y, int c) { return uint16_t(v8(x, y, c) * 257); })},
       [&](uint32_t x, uint32_t y) {
         uint8_t g = grey(x, y);
         return Rgba{g, g, g, uint8_t(v8(x, y, 1))};
       }});
  // Colour type 2 is RGB. Without a transparency chunk every pixel is opaque.
  cases.push_back(
      {"RGB 8", {w, h, 8, 2, false, "", "", fill(3, v8)}, [&](uint32_t x, uint32_t y) {
         return Rgba{uint8_t(v8(x, y, 0)), uint8_t(v8(x, y, 1)), uint8_t(v8(x, y, 2)), 255};
       }});
  cases.push_back(
      {"RGB 16",
       {w, h, 16, 2, false, "", "",
        fill(3, [&](uint32_t x, uint32_t y, int c) { return uint16_t(v8(x, y, c) * 257); })},
       [&](uint32_t x, uint32_t y) {
         return Rgba{uint8_t(v8(x, y, 0)), uint8_t(v8(x, y, 1)), uint8_t(v8(x, y, 2)), 255};
       }});
  // The key colour is the pixel (1, 0): 40, 100, 160.
  cases.push_back({"RGB 8 with a transparent key",
                   {w, h, 8, 2, false, "", std::string("\0\x28\0\x64\0\xa0", 6), fill(3, v8)},
                   [&](uint32_t x, uint32_t y) {
                     bool key = v8(x, y, 0) == 40 && v8(x, y, 1) == 100 && v8(x, y, 2) == 160;
                     return Rgba{uint8_t(v8(x, y, 0)), uint8_t(v8(x, y, 1)), uint8_t(v8(x, y, 2)),
                                 uint8_t(key ? 0 : 255)};
                   }});
  // index cycles through 0 to 3 along each row and column, so every palette entry is used.
  auto index = [](uint32_t x, uint32_t y) { return uint8_t((x + y) % 4); };
  auto entry = [&](uint8_t i) {
    return Rgba{uint8_t(palette[i * 3]), uint8_t(palette[i * 3 + 1]), uint8_t(palette[i * 3 + 2]),
                255};
  };
  // Colour type 3 is a palette. Each 8-bit sample is an index, and its entry comes out opaque.
  cases.push_back({"palette 8",
                   {w, h, 8, 3, false, palette, "",
                    fill(1, [&](uint32_t x, uint32_t y, int) { return index(x, y); })},
                   [&](uint32_t x, uint32_t y) { return entry(index(x, y)); }});
  // A transparency chunk shorter than the palette leaves the last entries opaque.
  cases.push_back({"palette 2 with partial transparency",
                   {w, h, 2, 3, false, palette, std::string("\x00\x80", 2),
                    fill(1, [&](uint32_t x, uint32_t y, int) { return index(x, y); })},
                   [&](uint32_t x, uint32_t y) {
                     Rgba e = entry(index(x, y));
                     // Index 0 gets alpha 0 and index 1 gets 0x80 from the two transparency bytes.
                     // Indices 2 and 3 have no transparency byte and stay at 255.
                     e.a = index(x, y) == 0 ? 0 : index(x, y) == 1 ? 0x80 : 255;
                     return e;
                   }});
  // Colour type 6 is RGBA. With 16-bit samples, all four channels go through the same 257-times
  // round trip.
  cases.push_back(
      {"RGBA 16",
       {w, h, 16, 6, false, "", "",
        fill(4, [&](uint32_t x, uint32_t y, int c) { return uint16_t(v8(x, y, c) * 257); })},
       [&](uint32_t x, uint32_t y) {
         return Rgba{uint8_t(v8(x, y, 0)), uint8_t(v8(x, y, 1)), uint8_t(v8(x, y, 2)),
                     uint8_t(v8(x, y, 3))};
       }});

  for (const auto& c : cases) {
    auto image = decode_image(test::forge_png(c.png));
    ASSERT_TRUE(image.has_value())
        << c.label << ": " << image_decode_error_to_string(image.error());
    expect_pixels(*image, w, h, c.expected, c.label);
  }
}

// These interlaced pictures are small or of odd sizes, so some interlace passes hold few or no
// pixels, and the decoder must still put every pixel in place.
TEST(PngDecode, ReadsInterlacedPicturesOfOddSizes) {
  for (auto [w, h] : {std::pair{1u, 1u}, {11u, 7u}, {3u, 17u}}) {
    // Eight-bit RGBA, colour type 6, with the interlace flag set. The samples are the bytes of
    // pattern in row order.
    RawPng png{w, h, 8, 6, true, "", "", {}};
    RgbaImage want = pattern(w, h);
    for (uint8_t b : want.bytes()) png.samples.push_back(b);
    auto image = decode_image(test::forge_png(png));
    ASSERT_TRUE(image.has_value()) << image_decode_error_to_string(image.error());
    EXPECT_EQ(image->bytes(), want.bytes()) << w << "x" << h;
  }
}

TEST(PngDecode, OnlyPngIsDecodedAndOtherFormatsAreNamed) {
  struct Case {
    // The test texts use the s suffix so that bytes after an embedded NUL are kept in the
    // std::string.
    std::string bytes;
    Kind kind;
    const char* text;
  } cases[] = {
      {"", Kind::UnknownFormat, "el contenido no es una imagen de un formato conocido"},
      {"<html>not found</html>", Kind::UnknownFormat,
       "el contenido no es una imagen de un formato conocido"},
      // The first four bytes of the signature alone are not a PNG.
      {"\x89PNG", Kind::UnknownFormat, "el contenido no es una imagen de un formato conocido"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, Kind::UnsupportedFormat,
       "formato de imagen no admitido: JPEG (solo se leen imágenes PNG)"},
      {"GIF89a\1\0\1\0"s, Kind::UnsupportedFormat,
       "formato de imagen no admitido: GIF (solo se leen imágenes PNG)"},
      {"RIFF\0\0\0\0WEBPVP8 "s, Kind::UnsupportedFormat,
       "formato de imagen no admitido: WebP (solo se leen imágenes PNG)"},
      {"RIFF\0\0\0\0WAVEfmt "s, Kind::UnknownFormat,
       "el contenido no es una imagen de un formato conocido"},
  };
  // Empty input, HTML and the first four signature bytes are UnknownFormat. JPEG, GIF and WebP
  // headers are UnsupportedFormat and are named in the text. A RIFF header that does not say WEBP
  // falls back to UnknownFormat.
  for (const auto& c : cases) {
    auto image = decode_image(c.bytes);
    ASSERT_FALSE(image.has_value()) << c.bytes;
    EXPECT_EQ(image.error().kind, c.kind) << c.bytes;
    EXPECT_EQ(image_decode_error_to_string(image.error()), c.text);
  }
}

TEST(PngDecode, ADamagedPngFailsWithTheDecodersText) {
  std::string good = encode_png(pattern(16, 16)).value();
  std::string bad_crc = good;
  // 8 signature bytes, a 4-byte length, a 4-byte type and 13 IHDR data bytes put the IHDR CRC at
  // offsets 29 to 32.
  bad_crc[29] ^= 0x01;                       // inside the IHDR CRC
  // The first 33 bytes end right after the IHDR CRC, so the picture has no data chunk.
  std::string no_data = good.substr(0, 33);  // signature and IHDR only
  std::string cut = good.substr(0, good.size() / 2);
  // This is a palette picture, colour type 3, whose palette is empty.
  RawPng no_palette{4, 4, 8, 3, false, "", "", std::vector<uint16_t>(16, 0)};
  std::string zero_width = test::forge_png(RawPng{0, 4, 8, 6, false, "", "", {}});

  for (const std::string& bytes :
       {bad_crc, no_data, cut, test::forge_png(no_palette), zero_width}) {
    auto image = decode_image(bytes);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().kind, Kind::Malformed);
    EXPECT_FALSE(image.error().detail.empty());
    // Every malformed case uses the same Spanish prefix followed by the decoder's own non-empty
    // detail.
    EXPECT_EQ(image_decode_error_to_string(image.error()),
              "la imagen PNG no se pudo leer: " + image.error().detail);
  }
}

// Pictures of 8192 pixels on one side decode in full, whether the long side is the width or the
// height. Pictures of 8193 are refused as Malformed.
TEST(PngDecode, PicturesUpTo8192PixelsASideAreReadAndLargerOnesRefused) {
  auto forged = [](uint32_t w, uint32_t h) {
    RawPng png{w, h, 8, 6, false, "", "", {}};
    png.samples.resize(size_t(w) * h * 4);
    // The sample values wrap through the uint8_t cast, which gives a byte sequence that repeats
    // only every 256 bytes.
    for (size_t i = 0; i < png.samples.size(); ++i) png.samples[i] = uint8_t(i * 31);
    return test::forge_png(png);
  };
  for (auto [w, h] : {std::pair{8192u, 1u}, {1u, 8192u}}) {
    auto image = decode_image(forged(w, h));
    ASSERT_TRUE(image.has_value())
        << w << " x " << h << ": " << image_decode_error_to_string(image.error());
    ASSERT_EQ(image->bytes().size(), size_t(w) * h * 4);
    // The last pixel's channels are the last four sample values. The same uint8_t wrap is applied
    // in the expected value, so its bytes match those of the forged picture.
    EXPECT_EQ(image->pixel(w - 1, h - 1),
              (Rgba{uint8_t((w * h * 4 - 4) * 31), uint8_t((w * h * 4 - 3) * 31),
                    uint8_t((w * h * 4 - 2) * 31), uint8_t((w * h * 4 - 1) * 31)}));
  }
  for (auto [w, h] : {std::pair{8193u, 1u}, {1u, 8193u}}) {
    auto image = decode_image(forged(w, h));
    ASSERT_FALSE(image.has_value()) << w << " x " << h;
    EXPECT_EQ(image.error().kind, Kind::Malformed);
    EXPECT_EQ(image_decode_error_to_string(image.error()),
              "la imagen PNG no se pudo leer: " + image.error().detail);
  }
}

// Scaling 8 to 64 repeats each source pixel as an 8 x 8 block. Halving 6 x 4 to 3 x 2 picks every
// second pixel starting at 0, the same size returns the same pixels, and an empty source gives a
// transparent picture of the requested size.
TEST(ResizeNearest, RepeatsOrPicksSourcePixels) {
  RgbaImage head = pattern(8, 8);
  RgbaImage big = resize_nearest(head, 64, 64);
  expect_pixels(
      big, 64, 64, [&](uint32_t x, uint32_t y) { return head.pixel(x / 8, y / 8); }, "8 to 64");

  RgbaImage wide = pattern(6, 4);
  expect_pixels(
      resize_nearest(wide, 3, 2), 3, 2,
      [&](uint32_t x, uint32_t y) { return wide.pixel(x * 2, y * 2); }, "halved");
  expect_pixels(
      resize_nearest(wide, 6, 4), 6, 4, [&](uint32_t x, uint32_t y) { return wide.pixel(x, y); },
      "same size");
  expect_pixels(
      resize_nearest(RgbaImage(), 2, 2), 2, 2, [](uint32_t, uint32_t) { return Rgba{}; },
      "from nothing");
  // A 0 x 0 target gives an image with no bytes.
  EXPECT_EQ(resize_nearest(wide, 0, 0).bytes().size(), 0u);
}

}  // namespace
}  // namespace qvl
