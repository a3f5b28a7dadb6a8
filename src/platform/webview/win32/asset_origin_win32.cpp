/*
 * Maps window addresses to the asset origin. Relative addresses are placed under it, and a
 * document counts as local only when its address parses to exactly that https host, with no port
 * and no credentials. For such an address, the percent-decoded path is the key into the asset
 * table.
 */
#include "platform/webview/win32/asset_origin_win32.h"

#include "platform/text.h"
#include "platform/url.h"

namespace qvl::webview::win32 {
namespace {

constexpr std::string_view ASSET_HOST = "quorvel.localhost";

std::optional<UrlParts> own_parts(const std::string& url) {
  auto parts = parse_url_parts(url);
  if (!parts || parts->protocol != "https" || parts->hostname != ASSET_HOST ||
      !parts->port.empty() || !parts->username.empty() || !parts->password.empty())
    return std::nullopt;
  return parts;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Example: a trailing "%4" has too few characters left and fails; "%2F" decodes to '/'; "%00"
    // fails because of the NUL check.
    if (i + 2 >= text.size()) return std::nullopt;
    int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    char c = static_cast<char>(h * 16 + l);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

std::string resolve_window_url(const std::string& url) {
  // Anything that parses as an absolute URL is returned unchanged; otherwise leading slashes are
  // stripped, so "/index.html" and "index.html" both resolve to the asset origin plus
  // "/index.html".
  if (parse_url_parts(url)) return url;
  std::string path = url;
  while (path.starts_with("/")) path.erase(0, 1);
  return std::string(ASSET_ORIGIN) + "/" + path;
}

PageOrigin page_origin_of(const std::string& document_url) {
  return PageOrigin{own_parts(document_url).has_value(), document_url};
}

std::optional<std::string> asset_key_of(const std::string& url) {
  auto parts = own_parts(url);
  if (!parts) return std::nullopt;
  // An empty path is read as "/".
  return percent_decoded(parts->pathname.empty() ? "/" : parts->pathname);
}

}  // namespace qvl::webview::win32
