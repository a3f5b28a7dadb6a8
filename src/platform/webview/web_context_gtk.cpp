/// The one web context of all windows: its data folders, the extension and the asset scheme.
#include "platform/webview/app_gtk.h"
#include "platform/webview/origin.h"

namespace qvl::webview {

// Builds the context on the first call and returns that same object on every later call; nothing
// here releases it.
WebKitWebContext* GtkAppCore::web_context() {
  if (web_context_) return web_context_;
  WebKitWebsiteDataManager* data = nullptr;
  // With a local data folder, site data goes under its "webview" subfolder and the cache under the
  // user's cache folder joined with the identifier; without one, an ephemeral manager keeps
  // nothing on disk.
  if (auto dir = local_data_dir()) {
    auto cache = std::filesystem::path(g_get_user_cache_dir()) / context_.config.identifier;
    data = webkit_website_data_manager_new("base-data-directory", (*dir / "webview").c_str(),
                                           "base-cache-directory", (cache / "webview").c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // Releases the reference from creation once the manager has been handed to the context as a
  // property.
  g_object_unref(data);
  webkit_web_context_set_web_extensions_directory(web_context_, webext_dir_.c_str());
  std::string scheme(APP_SCHEME);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_asset, this, nullptr);
  // The asset scheme is answered by serve_asset with this core as user data, and is also
  // registered as secure.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), scheme.c_str());
  return web_context_;
}
}  // namespace qvl::webview
