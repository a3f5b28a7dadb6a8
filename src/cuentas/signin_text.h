#pragma once
/// The sign-in's texts: the PKCE and state values, the authorize address's encoding, and the
/// page the browser shows after the redirect.
#include <string>
#include <string_view>

namespace qvl {

/// n random bytes in URL-safe Base64 without padding.
std::string random_base64url(size_t n);

/// Keeps ASCII letters, digits and "-_.~"; every other byte becomes "%XX".
std::string percent_encode(std::string_view text);

/// Three lines; "TITULO" and "MENSAJE" are replaced for each answer.
extern const std::string_view LOOPBACK_PAGE_TEMPLATE;

/// "&", "<", ">", '"' and "'" as character references.
std::string html_escape(std::string_view text);

/// The template with the success or failure title and the escaped message.
std::string loopback_page(bool success, std::string_view message);

}  // namespace qvl
