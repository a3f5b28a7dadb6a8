/// The app's own origin: the embedded assets served through a custom URI scheme.
#include "platform/webview/app_gtk.h"
#include "platform/webview/origin.h"

namespace qvl::webview {

// Maps the request address to an asset key. An unknown key gives 404 with a plain-text body. A
// stream that fails to decompress gives 500 with the error text as the body. Otherwise the result
// is 200 with the asset's bytes and its MIME type.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkAppCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null address is looked up as an empty one; a key of none is treated the same as a missing
  // entry.
  auto key = asset_key_of(uri ? uri : "");
  const auto& entries = app->context().assets.entries;
  auto found = key ? entries.find(*key) : entries.end();
  int status = 200;
  std::string body;
  std::string mime = "text/plain; charset=utf-8";
  if (found == entries.end()) {
    status = 404;
    body = "no encontrado";
  } else if (auto bytes = decompress_asset(found->second)) {
    body = std::move(*bytes);
    mime = std::string(found->second.mime);
  } else {
    status = 500;
    body = bytes.error();
  }
  auto size = static_cast<gint64>(body.size());
  // g_bytes_new copies the body, so the stream does not depend on the local string after this
  // function returns.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // The reason phrase follows the status chosen above: 200, 404 or 500.
  webkit_uri_scheme_response_set_status(response, status,
                                        status == 200   ? "OK"
                                        : status == 404 ? "Not Found"
                                                        : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Real headers, so that pages see the type; no content-security policy is added.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references to the response, stream and bytes are released here, after
  // the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}
}  // namespace qvl::webview
