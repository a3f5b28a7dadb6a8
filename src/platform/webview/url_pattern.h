#pragma once
/// Remote address patterns: which pages from other origins a capability covers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qvl {

/// A remote address pattern written as a URL pattern ("http://127.0.0.1:*/*"). Each component
/// (protocol, username, password, hostname, port, pathname, search, hash) is literal text with
/// `*` wildcards (`\` escapes the next character) and must match the address's component whole.
/// The port, when the pattern gives none, must be empty (the scheme's default port); components
/// after the last one the pattern gives, and a username or password it does not give, accept
/// anything. Groups, named parts and modifiers are not supported and fail to compile.
class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view pattern);
  /// An address that does not parse as an absolute URL matches nothing.
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

  /// Literal pieces between the wildcards of one component; nullopt accepts anything.
  using Component = std::optional<std::vector<std::string>>;

 private:
  std::string text_;
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace qvl
