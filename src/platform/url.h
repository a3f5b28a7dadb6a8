#pragma once
/// An absolute URL taken apart into the components that address patterns compare.
#include <optional>
#include <string>
#include <string_view>

namespace qvl {

/// The components of an absolute URL; scheme and host lower-cased, a missing part empty, the
/// scheme's default port given as none.
struct UrlParts {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

/// Nothing when `url` does not parse as an absolute URL (or holds a NUL).
std::optional<UrlParts> parse_url_parts(std::string_view url);

}  // namespace qvl
