#include "platform/webview/origin.h"

#include <glib.h>

#include <memory>

namespace qvl::webview {
namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse(const std::string& uri) {
  // Escapes stay encoded, so `asset_key_of` decodes the path exactly once; a parse failure gives a
  // null pointer.
  return UriPtr(g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

bool in_app_origin(GUri* u) {
  const char* scheme = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  return scheme && std::string_view(scheme) == APP_SCHEME && host &&
         std::string_view(host) == APP_HOST && g_uri_get_port(u) == -1 &&
         g_uri_get_userinfo(u) == nullptr;
}

std::string app_origin_root() {
  return std::string(APP_SCHEME) + "://" + std::string(APP_HOST) + "/";
}

}  // namespace

std::string resolve_window_url(const std::string& url) {
  if (g_uri_peek_scheme(url.c_str()) != nullptr) return url;
  GError* error = nullptr;
  char* joined =
      g_uri_resolve_relative(app_origin_root().c_str(), url.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!joined) {
    g_clear_error(&error);
    // A relative address GLib cannot join falls back to the origin root.
    return app_origin_root();
  }
  std::string out = joined;
  g_free(joined);
  return out;
}

PageOrigin page_origin_of(const std::string& frame_uri) {
  PageOrigin origin;
  origin.url = frame_uri;
  UriPtr u = parse(frame_uri);
  // An address that fails to parse is remote.
  origin.local = u && in_app_origin(u.get());
  return origin;
}

std::optional<std::string> asset_key_of(const std::string& uri) {
  UriPtr u = parse(uri);
  if (!u || !in_app_origin(u.get())) return std::nullopt;
  const char* path = g_uri_get_path(u.get());
  char* decoded = g_uri_unescape_string(path && *path ? path : "/", nullptr);
  if (!decoded) return std::nullopt;  // an escaped NUL or a bad escape
  std::string key = decoded;
  g_free(decoded);
  return key;
}

}  // namespace qvl::webview
