#pragma once
/// The page the browser shows after the sign-in's redirect.
#include <string>
#include <string_view>

namespace qvl {

/// Three lines; "TITULO" and "MENSAJE" are replaced for each answer.
extern const std::string_view LOOPBACK_PAGE_TEMPLATE;

/// "&", "<", ">", '"' and "'" as character references.
std::string html_escape(std::string_view text);

/// The template with the success or failure title and the escaped message.
std::string loopback_page(bool success, std::string_view message);

}  // namespace qvl
