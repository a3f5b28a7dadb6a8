/*
 * Loads an icon group from this executable's own resources at a requested size and copies its
 * colour and mask bitmaps out as 32-bit top-down pixels. read_icon_resource splits the loaded icon
 * into its two bitmaps with GetIconInfo and reads each through read_bitmap on one memory device
 * context, releasing the DC, the bitmaps and the icon before it returns. The mask is read only
 * after the colour bitmap succeeds, and a failed mask read still yields a result, without a mask.
 */
#include <windows.h>

#include "platform/icon_resource.h"

namespace qvl {
namespace {

/// Reads `bitmap` as 32-bit top-down pixels of `width` x `height`.
std::optional<IconBitmap> read_bitmap(HDC dc, HBITMAP bitmap, int width, int height) {
  if (bitmap == nullptr) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  IconBitmap out;
  out.bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  int rows =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.bgra.data(), &info, DIB_RGB_COLORS);
  // GetDIBits gives the number of scan lines it copied; zero or a negative value means no pixels
  // were read.
  if (rows <= 0) return std::nullopt;
  out.rows = static_cast<uint32_t>(rows);
  return out;
}

}  // namespace

std::pair<int, int> large_icon_metrics() {
  return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

std::optional<IconBitmaps> read_icon_resource(int resource, int width, int height) {
  if (width < 1 || height < 1) return std::nullopt;
  HANDLE image = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), IMAGE_ICON,
                            width, height, LR_DEFAULTCOLOR);
  if (image == nullptr) return std::nullopt;
  HICON icon = static_cast<HICON>(image);
  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts)) {
    DestroyIcon(icon);
    return std::nullopt;
  }
  std::optional<IconBitmaps> out;
  // A memory DC: reading the bitmaps needs no screen.
  if (HDC dc = CreateCompatibleDC(nullptr)) {
    if (auto color = read_bitmap(dc, parts.hbmColor, width, height)) {
      out.emplace();
      out->color = std::move(*color);
      out->mask = read_bitmap(dc, parts.hbmMask, width, height);
    }
    DeleteDC(dc);
  }
  if (parts.hbmColor) DeleteObject(parts.hbmColor);
  if (parts.hbmMask) DeleteObject(parts.hbmMask);
  DestroyIcon(icon);
  return out;
}

}  // namespace qvl
