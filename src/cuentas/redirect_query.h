#pragma once
/// The query of the request the browser sends the sign-in's loopback listener.
#include <map>
#include <string>
#include <string_view>

namespace qvl {

using RedirectQuery = std::map<std::string, std::string>;
RedirectQuery parse_redirect_query(std::string_view request_text);

}  // namespace qvl
