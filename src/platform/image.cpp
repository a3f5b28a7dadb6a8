#include "platform/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/files.h"

// libpng reports errors by longjmp to the setjmp of the caller. Every function below that calls
// setjmp keeps only plain values in its own frame, and the callbacks that libpng may leave by
// longjmp hold no object with a destructor when they do, so the jump never skips a cleanup.

namespace qvl {
namespace {

constexpr size_t PNG_MESSAGE_SIZE = 256;

/// The widest and highest picture the decoder accepts. A skin is 64 pixels wide; the limit lets
/// far larger art through while a header that declares more is refused before any pixel memory
/// is taken.
constexpr png_uint_32 MAX_IMAGE_SIDE = 8192;

/// libpng's last error message, kept where the error callback can reach it.
struct PngMessage {
  char text[PNG_MESSAGE_SIZE] = {0};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  if (auto* kept = static_cast<PngMessage*>(png_get_error_ptr(png))) {
    std::snprintf(kept->text, sizeof kept->text, "%s", message ? message : "");
  }
  png_longjmp(png, 1);
}

/// Warnings (an odd colour profile, say) do not stop the work and are not shown anywhere.
void on_png_warning(png_structp, png_const_charp) {}

struct MemorySource {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "los datos terminan antes de tiempo");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

struct MemorySink {
  std::string* out = nullptr;
};

void write_to_memory(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<MemorySink*>(png_get_io_ptr(png));
  bool appended = true;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    appended = false;
  }
  if (!appended) png_error(png, "no hay memoria para el archivo PNG");
}

void flush_nothing(png_structp) {}

/// Reads the header and asks libpng for 8-bit RGBA rows whatever the stored form; `passes` is the
/// number of times the rows are read (7 for an interlaced picture, else 1).
bool read_header(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height,
                 int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int depth = png_get_bit_depth(png, info);
  int color = png_get_color_type(png, info);
  bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 4) {
    png_error(png, "la conversión a RGBA de 8 bits no dio cuatro canales");
  }
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return true;
}

/// Reads every row of every pass into `pixels`. Its capacity holds the whole picture, but it grows
/// only as far as the rows that come, so a picture whose data ends early never costs the memory
/// of the picture its header declares.
void read_rows_growing(png_structp png, std::vector<uint8_t>* pixels, png_uint_32 height,
                       size_t stride, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      size_t end = (size_t(y) + 1) * stride;
      if (pixels->size() < end) pixels->resize(end);  // within the capacity: no allocation
      png_read_row(png, pixels->data() + size_t(y) * stride, nullptr);
    }
  }
}

bool read_rows(png_structp png, std::vector<uint8_t>* pixels, png_uint_32 height, size_t stride,
               int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  read_rows_growing(png, pixels, height, stride, passes);
  return true;
}

bool write_rows(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

/// Owns a libpng read or write structure and its info structure.
class PngStructs {
 public:
  PngStructs(bool reading, PngMessage* message) : reading_(reading) {
    png_ =
        reading
            ? png_create_read_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning)
            : png_create_write_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngStructs() {
    if (!png_) return;
    if (reading_) {
      png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    } else {
      png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    }
  }
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;

  bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  bool reading_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct Signature {
  std::string_view prefix;
  size_t offset;
  const char* format;
};

/// The formats people most often mistake for PNG, told apart so that the failure names them.
constexpr Signature OTHER_FORMATS[] = {
    {"\xFF\xD8\xFF", 0, "JPEG"}, {"GIF87a", 0, "GIF"}, {"GIF89a", 0, "GIF"}, {"WEBP", 8, "WebP"},
    {"II*\0", 0, "TIFF"},        {"MM\0*", 0, "TIFF"}, {"BM", 0, "BMP"},     {"qoif", 0, "QOI"},
};

ImageDecodeError unreadable_format(std::string_view bytes) {
  for (const auto& s : OTHER_FORMATS) {
    if (s.format == std::string_view("WebP") && !bytes.starts_with("RIFF")) continue;
    if (bytes.size() >= s.offset + s.prefix.size() &&
        bytes.substr(s.offset, s.prefix.size()) == s.prefix) {
      return {ImageDecodeError::Kind::UnsupportedFormat, s.format};
    }
  }
  return {ImageDecodeError::Kind::UnknownFormat, {}};
}

bool is_png(std::string_view bytes) {
  return bytes.size() >= 8 &&
         png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0;
}

std::string size_text(png_uint_32 width, png_uint_32 height) {
  return std::to_string(width) + " × " + std::to_string(height) + " píxeles";
}

}  // namespace

RgbaImage::RgbaImage(uint32_t width, uint32_t height)
    : width_(width), height_(height), bytes_(size_t(width) * height * 4) {}

RgbaImage::RgbaImage(uint32_t width, uint32_t height, std::vector<uint8_t> rgba)
    : width_(width), height_(height), bytes_(std::move(rgba)) {}

Rgba RgbaImage::pixel(uint32_t x, uint32_t y) const {
  const uint8_t* p = bytes_.data() + (size_t(y) * width_ + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void RgbaImage::set_pixel(uint32_t x, uint32_t y, Rgba v) {
  uint8_t* p = bytes_.data() + (size_t(y) * width_ + x) * 4;
  p[0] = v.r;
  p[1] = v.g;
  p[2] = v.b;
  p[3] = v.a;
}

std::string image_decode_error_to_string(const ImageDecodeError& error) {
  using Kind = ImageDecodeError::Kind;
  switch (error.kind) {
    case Kind::UnknownFormat:
      return "el contenido no es una imagen de un formato conocido";
    case Kind::UnsupportedFormat:
      return "formato de imagen no admitido: " + error.detail + " (solo se leen imágenes PNG)";
    case Kind::Malformed:
      return "la imagen PNG no se pudo leer: " + error.detail;
    case Kind::OutOfMemory:
      return "no hay memoria para una imagen de " + error.detail;
  }
  return "error de imagen";
}

std::string image_save_error_to_string(const ImageSaveError& error) {
  switch (error.kind) {
    case ImageSaveError::Kind::Encode:
      return "no se pudo codificar la imagen PNG: " + error.detail;
    case ImageSaveError::Kind::Io:
      return "no se pudo guardar la imagen: " + error.detail;
  }
  return "error al guardar la imagen";
}

std::expected<RgbaImage, ImageDecodeError> decode_image(std::string_view bytes) {
  using Kind = ImageDecodeError::Kind;
  if (!is_png(bytes)) return std::unexpected(unreadable_format(bytes));

  PngMessage message;
  PngStructs structs(true, &message);
  if (!structs.ok())
    return std::unexpected(ImageDecodeError{Kind::OutOfMemory, "el decodificador"});
  MemorySource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  png_set_read_fn(structs.png(), &source, read_from_memory);
  png_set_user_limits(structs.png(), MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);

  png_uint_32 width = 0, height = 0;
  int passes = 1;
  if (!read_header(structs.png(), structs.info(), &width, &height, &passes)) {
    return std::unexpected(ImageDecodeError{Kind::Malformed, message.text});
  }

  // The capacity is taken at once but not written: pages are touched only as rows arrive.
  const size_t stride = size_t(width) * 4;
  std::vector<uint8_t> pixels;
  try {
    pixels.reserve(stride * height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImageDecodeError{Kind::OutOfMemory, size_text(width, height)});
  } catch (const std::length_error&) {
    return std::unexpected(ImageDecodeError{Kind::OutOfMemory, size_text(width, height)});
  }
  if (!read_rows(structs.png(), &pixels, height, stride, passes)) {
    return std::unexpected(ImageDecodeError{Kind::Malformed, message.text});
  }
  return RgbaImage(width, height, std::move(pixels));
}

RgbaImage resize_nearest(const RgbaImage& source, uint32_t width, uint32_t height) {
  RgbaImage out(width, height);
  if (source.width() == 0 || source.height() == 0) return out;
  for (uint32_t y = 0; y < height; ++y) {
    auto sy = static_cast<uint32_t>(uint64_t(y) * source.height() / height);
    for (uint32_t x = 0; x < width; ++x) {
      auto sx = static_cast<uint32_t>(uint64_t(x) * source.width() / width);
      out.set_pixel(x, y, source.pixel(sx, sy));
    }
  }
  return out;
}

std::expected<std::string, ImageSaveError> encode_png(const RgbaImage& image) {
  using Kind = ImageSaveError::Kind;
  PngMessage message;
  PngStructs structs(false, &message);
  if (!structs.ok()) return std::unexpected(ImageSaveError{Kind::Encode, "sin memoria"});

  std::string bytes;
  std::vector<png_bytep> rows;
  try {
    rows.resize(image.height());
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImageSaveError{Kind::Encode, "sin memoria"});
  }
  // libpng copies each row before it works on it, so the picture itself is never written to.
  auto* base = const_cast<uint8_t*>(image.bytes().data());
  for (uint32_t y = 0; y < image.height(); ++y) {
    rows[y] = base + size_t(y) * image.width() * 4;
  }
  MemorySink sink{&bytes};
  png_set_write_fn(structs.png(), &sink, write_to_memory, flush_nothing);
  if (!write_rows(structs.png(), structs.info(), image.width(), image.height(), rows.data())) {
    return std::unexpected(ImageSaveError{Kind::Encode, message.text});
  }
  return bytes;
}

std::expected<void, ImageSaveError> save_png(const RgbaImage& image,
                                             const std::filesystem::path& path) {
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_private_file(path, *bytes); !written) {
    return std::unexpected(ImageSaveError{ImageSaveError::Kind::Io, written.error()});
  }
  return {};
}

}  // namespace qvl
