#pragma once
/// The one URL parser: an absolute URL in normal form, or taken apart into the components that
/// address patterns compare.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qvl {

/// The components of an absolute URL; scheme and host lower-cased, a missing part empty, the
/// scheme's default port given as none.
struct UrlParts {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

/// Nothing when `url` does not parse as an absolute URL (or holds a NUL).
std::optional<UrlParts> parse_url_parts(std::string_view url);

/// An absolute address of a scheme the HTTP client speaks, in normal form; or the parser's
/// failure text.
Result<std::string> normalize_url(std::string_view url);

}  // namespace qvl
