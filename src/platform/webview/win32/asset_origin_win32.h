#pragma once
/// The application's own asset origin under WebView2: an https host that the web view's
/// resource filter answers from the embedded assets (the table of WebView2 facts we declare
/// from has no custom-scheme registration).
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/permissions.h"

namespace qvl::webview::win32 {

inline constexpr std::string_view ASSET_ORIGIN = "https://quorvel.localhost";

/// A window's configured address: relative ones ("index.html") lie in the asset origin,
/// absolute ones are kept as they are.
std::string resolve_window_url(const std::string& url);

/// Local exactly when the address is in the asset origin (https, that host, no port, no user);
/// otherwise remote with the full address.
PageOrigin page_origin_of(const std::string& document_url);

/// The asset key ("/index.html") that an address of the asset origin names (its path,
/// percent-decoded); none for any other address, or for a path with a bad or NUL escape.
std::optional<std::string> asset_key_of(const std::string& url);

}  // namespace qvl::webview::win32
