#pragma once
/// The application's own asset origin, and how a frame's address is judged against it.
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview/permissions.h"

namespace qvl::webview {

/// The custom URI scheme that serves the embedded assets; the origin is "quorvel://localhost".
inline constexpr std::string_view APP_SCHEME = "quorvel";
inline constexpr std::string_view APP_HOST = "localhost";

/// A window's configured address: relative ones ("index.html") lie in the app's own origin,
/// absolute ones are kept as they are.
std::string resolve_window_url(const std::string& url);

/// Local exactly when the address is in the app's own origin (scheme, host, no port, no user);
/// otherwise remote with the full address.
PageOrigin page_origin_of(const std::string& frame_uri);

/// The asset key that an address of the app's own origin names (its path, percent-decoded);
/// none for any other address.
std::optional<std::string> asset_key_of(const std::string& uri);

}  // namespace qvl::webview
