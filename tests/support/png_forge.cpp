/*
 * Builds PNG bytes from raw samples with no compression: an IHDR from the sizes, optional PLTE and
 * tRNS chunks, one IDAT of stored deflate blocks holding the filtered rows, and IEND. The chunk
 * CRCs and the zlib checksum are computed here, so no image library is needed.
 */
#include "png_forge.h"

#include <array>
#include <stdexcept>

namespace qvl::test {
namespace {

// Table-driven CRC-32 over a chunk's type and data, which every PNG chunk ends with. The table is
// built once, on the first call.
uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Adler-32 of the uncompressed data, which ends a zlib stream.
uint32_t adler32(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Writes big-endian, the byte order of PNG lengths and sizes.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

/// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& data) {
  std::string out("\x78\x01", 2);
  size_t offset = 0;
  do {
    // A stored block holds at most 65535 bytes. Empty data still makes one final block of length
    // 0, because the do-while runs once.
    size_t n = std::min<size_t>(65535, data.size() - offset);
    bool last = offset + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    // LEN is followed by its ones' complement, both little-endian, unlike the PNG fields around
    // them.
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data, offset, n);
    offset += n;
  } while (offset < data.size());
  put32(out, adler32(data));
  return out;
}

/// Filter byte 0 and the packed samples of the pixels (x0 + i*dx, y0 + j*dy).
void append_rows(std::string& out, const RawPng& png, uint32_t x0, uint32_t y0, uint32_t dx,
                 uint32_t dy) {
  int channels = png_channels(png.color_type);
  for (uint32_t y = y0; y < png.height; y += dy) {
    // A pass whose first column lies past the width has no pixels on any row, so it adds no rows
    // and no filter bytes.
    if (x0 >= png.width) return;
    out += '\0';
    uint32_t bits = 0, acc = 0;
    for (uint32_t x = x0; x < png.width; x += dx) {
      for (int c = 0; c < channels; ++c) {
        uint16_t v = png.samples.at((size_t(y) * png.width + x) * channels + c);
        if (png.bit_depth == 16) {
          out += static_cast<char>(v >> 8);
          out += static_cast<char>(v & 0xFF);
        } else if (png.bit_depth == 8) {
          out += static_cast<char>(v);
        } else {
          // Depths 1, 2 and 4 pack samples into acc from the high bits down and emit a byte each
          // time 8 bits have gathered.
          acc = (acc << png.bit_depth) | v;
          bits += png.bit_depth;
          if (bits == 8) {
            out += static_cast<char>(acc);
            acc = bits = 0;
          }
        }
      }
    }
    // A row that ends mid-byte is shifted so its samples sit in the high bits, with zero padding
    // below. For example, 3 pixels at depth 2 leave 6 bits, which are shifted left by 2.
    if (bits) out += static_cast<char>(acc << (8 - bits));
  }
}

}  // namespace

int png_channels(uint8_t color_type) {
  switch (color_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
  }
  throw std::invalid_argument("colour type");
}

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  put32(out, static_cast<uint32_t>(data.size()));
  out += type + data;
  put32(out, crc32(type + data));
  return out;
}

std::string forge_png(const RawPng& png) {
  std::string ihdr;
  put32(ihdr, png.width);
  put32(ihdr, png.height);
  ihdr += static_cast<char>(png.bit_depth);
  ihdr += static_cast<char>(png.color_type);
  ihdr += '\0';
  ihdr += '\0';
  ihdr += static_cast<char>(png.interlaced ? 1 : 0);

  std::string raw;
  if (png.interlaced) {
    // Seven passes, each giving the first column, first row, column step and row step for
    // append_rows. Each pass's rows are filtered and packed separately.
    static const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes) append_rows(raw, png, p[0], p[1], p[2], p[3]);
  } else {
    append_rows(raw, png, 0, 0, 1, 1);
  }

  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += png_chunk("IHDR", ihdr);
  if (!png.palette.empty()) out += png_chunk("PLTE", png.palette);
  if (!png.transparency.empty()) out += png_chunk("tRNS", png.transparency);
  out += png_chunk("IDAT", zlib_stored(raw));
  out += png_chunk("IEND", "");
  return out;
}

}  // namespace qvl::test
