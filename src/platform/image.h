#pragma once
/// Images as the shell needs them: PNG decoded to 8-bit RGBA, pixel access, nearest-neighbour
/// resizing, and PNG encoding to bytes or a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvl {

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

/// An 8-bit RGBA picture, rows from the top, pixels addressed (column, row) from 0.
class RgbaImage {
 public:
  RgbaImage() = default;
  /// Every pixel transparent black.
  RgbaImage(uint32_t width, uint32_t height);
  /// The picture whose pixels `rgba` holds: width x height x 4 bytes, laid out as `bytes()`.
  RgbaImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  /// `x` and `y` must lie inside the picture.
  Rgba pixel(uint32_t x, uint32_t y) const;
  void set_pixel(uint32_t x, uint32_t y, Rgba p);
  /// Four bytes per pixel, R G B A, row after row without padding.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<uint8_t> bytes_;
};

struct ImageDecodeError {
  enum class Kind {
    /// The first bytes name no image format that we know.
    UnknownFormat,
    /// An image format we recognise but do not decode; `detail` names it.
    UnsupportedFormat,
    /// A PNG that the decoder refused; `detail` holds its message.
    Malformed,
    /// No memory for the decoded pixels; `detail` gives the size.
    OutOfMemory,
  };
  Kind kind = Kind::UnknownFormat;
  std::string detail;
};

struct ImageSaveError {
  enum class Kind {
    /// The encoder refused the picture; `detail` holds its message.
    Encode,
    /// The file could not be written; `detail` holds the system's text.
    Io,
  };
  Kind kind = Kind::Encode;
  std::string detail;
};

std::string image_decode_error_to_string(const ImageDecodeError& error);
std::string image_save_error_to_string(const ImageSaveError& error);

/// Decodes a PNG, the format told by its first bytes, and converts it to 8-bit RGBA: palette,
/// grey and 16-bit pictures are expanded or scaled; a picture without alpha and without a
/// transparency chunk gets alpha 255 everywhere. A picture wider or higher than 8192 pixels is
/// refused as malformed, before its pixels take any memory.
std::expected<RgbaImage, ImageDecodeError> decode_image(std::string_view bytes);

/// Nearest neighbour: the output pixel (X, Y) is the source pixel (X * w / W, Y * h / H).
RgbaImage resize_nearest(const RgbaImage& source, uint32_t width, uint32_t height);

/// An 8-bit RGBA PNG of the picture.
std::expected<std::string, ImageSaveError> encode_png(const RgbaImage& image);

/// Writes the PNG to `path` as a new file, replacing whatever stood there.
std::expected<void, ImageSaveError> save_png(const RgbaImage& image,
                                             const std::filesystem::path& path);

}  // namespace qvl
