#pragma once
/// Writes PNG files of any colour type, bit depth and interlace by hand (stored deflate blocks),
/// so that tests can feed the decoder forms that our own encoder never makes.
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::test {

struct RawPng {
  uint32_t width = 0;
  uint32_t height = 0;
  /// 1, 2, 4, 8 or 16.
  uint8_t bit_depth = 8;
  /// 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA.
  uint8_t color_type = 6;
  bool interlaced = false;
  /// The PLTE chunk's data (RGB triples); written when not empty.
  std::string palette;
  /// The tRNS chunk's data; written when not empty.
  std::string transparency;
  /// One value per channel of every pixel, row after row, each below 2^bit_depth.
  std::vector<uint16_t> samples;
};

/// Channels per pixel of a colour type.
int png_channels(uint8_t color_type);

std::string forge_png(const RawPng& png);

/// The bytes of a PNG chunk: length, type, data and CRC.
std::string png_chunk(const std::string& type, const std::string& data);

}  // namespace qvl::test
