/*
 * Reads addresses with curl's URL API. read_url turns a string into a parsed curl handle; the
 * handle is held by a unique_ptr that runs curl_url_cleanup on every return. parse_url_parts lets
 * any scheme parse and reads each component out of the handle. normalize_url accepts only schemes
 * curl supports and reads the whole address back in curl's form.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <expected>
#include <memory>

#include "platform/text.h"

namespace qvl {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

/// `url` as curl's parser reads it with `flags`, or the parser's failure.
std::expected<UrlHandle, CURLUcode> read_url(std::string_view url, unsigned int flags) {
  // curl reads a C string: an address with a NUL in it would be cut short and read as another.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(CURLUE_MALFORMED_INPUT);
  // curl_url gives null when it cannot allocate; from here on the handle is freed on every return
  // path.
  UrlHandle u(curl_url(), &curl_url_cleanup);
  if (!u) return std::unexpected(CURLUE_OUT_OF_MEMORY);
  // The temporary std::string supplies the NUL-terminated copy that curl reads.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), flags);
  if (rc != CURLUE_OK) return std::unexpected(rc);
  return u;
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view url) {
  // CURLU_NON_SUPPORT_SCHEME lets a scheme that curl has no protocol for still parse, so the
  // scheme can be compared in patterns.
  auto u = read_url(url, CURLU_NON_SUPPORT_SCHEME);
  if (!u) return std::nullopt;
  bool ok = true;
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    CURLUcode rc = curl_url_get(u->get(), which, &value, CURLU_NO_DEFAULT_PORT);
    if (rc == CURLUE_OK && value) {
      out = value;
    } else if (rc != CURLUE_NO_USER && rc != CURLUE_NO_PASSWORD && rc != CURLUE_NO_PORT &&
               rc != CURLUE_NO_QUERY && rc != CURLUE_NO_FRAGMENT) {
      ok = false;
    }
    curl_free(value);
    return out;
  };
  UrlParts p;
  p.protocol = ascii_lower(part(CURLUPART_SCHEME));
  p.username = part(CURLUPART_USER);
  p.password = part(CURLUPART_PASSWORD);
  p.hostname = ascii_lower(part(CURLUPART_HOST));
  p.port = part(CURLUPART_PORT);
  p.pathname = part(CURLUPART_PATH);
  p.search = part(CURLUPART_QUERY);
  p.hash = part(CURLUPART_FRAGMENT);
  // All eight parts are read before this check, so a failure in any one of them yields nothing.
  if (!ok) return std::nullopt;
  return p;
}

Result<std::string> normalize_url(std::string_view url) {
  // With no flags, a scheme curl cannot speak fails here, and the caller gets that error as text.
  auto u = read_url(url, 0);
  if (!u) return fail(curl_url_strerror(u.error()));
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u->get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // The text is copied before curl_free releases curl's buffer.
  std::string normal(out);
  curl_free(out);
  return normal;
}

}  // namespace qvl
