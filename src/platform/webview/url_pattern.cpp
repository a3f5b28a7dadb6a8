/*
 * Compiles a URL pattern into one Component per URL part, each a list of literal pieces joined by
 * '*' wildcards, and matches URLs against it. compile reads the text in order: protocol before
 * "://", then the authority (user info up to the last '@', host, optional port), path, '?' search
 * and '#' hash. A backslash makes the next character literal. matches splits the URL with
 * parse_url_parts and needs every part to match, and a part the pattern never set matches
 * anything.
 */
#include "platform/webview/url_pattern.h"

#include "platform/text.h"
#include "platform/url.h"

namespace qvl {
namespace {

/// Whole-text match of literal pieces joined by wildcards.
bool component_matches(const UrlPattern::Component& component, std::string_view text) {
  if (!component) return true;
  const auto& pieces = *component;
  // A single piece means no '*', so only the exact text matches.
  if (pieces.size() == 1) return text == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // Checking both ends first keeps the first and last pieces from overlapping. Example: a*b*c
  // gives {"a","b","c"}; for "axbyc" the ends fit and leave "xby", where "b" is found, so it
  // matches.
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  // Each middle piece is taken at its first occurrence after the previous one; the earliest match
  // leaves the most room for the pieces that follow.
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    size_t at = middle.find(pieces[k]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces[k].size());
  }
  return true;
}

/// Position of the first unescaped character of `stops` at or after `from`, or the end.
size_t find_unescaped(std::string_view s, std::string_view stops, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // A backslash skips the character after it, so an escaped stop character is never returned.
      ++i;
      continue;
    }
    if (stops.find(s[i]) != std::string_view::npos) return i;
  }
  return s.size();
}

bool starts_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

/// One component's pattern text into literal pieces; `in_path` also refuses named parts.
Result<UrlPattern::Component> compile_component(std::string_view text, bool lower, bool in_path) {
  // Starting with one empty piece means a leading '*' leaves an empty first piece, which fits any
  // prefix.
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return fail("escape sin carácter");
      pieces.back().push_back(text[++i]);
    } else if (c == '*') {
      pieces.emplace_back();
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {
      // Groups and braces are refused in every part; '+' and ':name' are refused only where
      // in_path is set.
      return fail(std::string("sintaxis no admitida: ") + c);
    } else if (in_path &&
               (c == '+' || (c == ':' && i + 1 < text.size() && starts_name(text[i + 1])))) {
      return fail(std::string("sintaxis no admitida: ") + c);
    } else {
      pieces.back().push_back(c);
    }
  }
  // Lowering runs after escapes are resolved, so escaped letters are lowered too; only protocol
  // and hostname ask for it.
  if (lower)
    for (auto& p : pieces) p = ascii_lower(p);
  return UrlPattern::Component(std::move(pieces));
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  UrlPattern out;
  // text_ is set first so bad() can quote the whole pattern in every error.
  out.text_ = pattern;
  auto bad = [&](const std::string& why) {
    return fail("patrón de dirección no válido (" + why + "): " + out.text_);
  };
  auto component = [&](std::string_view text, bool lower, bool in_path, Component& into) -> Done {
    auto c = compile_component(text, lower, in_path);
    if (!c) return fail(c.error());
    into = std::move(*c);
    return {};
  };

  std::string_view s = pattern;
  size_t colon = find_unescaped(s, ":/?#");
  // The scheme ends at the first unescaped ':' that comes before any '/', '?' or '#'; an empty
  // scheme, or one of those three first, is refused.
  if (colon == s.size() || s[colon] != ':' || colon == 0) return bad("sin protocolo");
  if (s.substr(colon + 1, 2) != "//") return bad("sin autoridad");
  if (auto r = component(s.substr(0, colon), true, false, out.protocol_); !r) return bad(r.error());
  // colon + 3 skips the ':' and the "//" checked above.
  s.remove_prefix(colon + 3);

  size_t authority_end = find_unescaped(s, "/?#");
  std::string_view authority = s.substr(0, authority_end);
  s.remove_prefix(authority_end);
  // The last unescaped '@' ends the user information.
  size_t at = std::string_view::npos;
  // Example: "a@b@host" gives at = 3, so the user info is "a@b" and the host part is "host".
  for (size_t i = find_unescaped(authority, "@"); i < authority.size();
       i = find_unescaped(authority, "@", i + 1))
    at = i;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    // The first unescaped ':' splits username from password; without one the password stays unset
    // and matches any.
    size_t split = find_unescaped(userinfo, ":");
    if (auto r = component(userinfo.substr(0, split), false, true, out.username_); !r)
      return bad(r.error());
    if (split < userinfo.size()) {
      if (auto r = component(userinfo.substr(split + 1), false, true, out.password_); !r)
        return bad(r.error());
    }
    authority.remove_prefix(at + 1);
  }
  size_t host_end;
  // A bracketed IPv6 host keeps its colons, and the host ends just after ']'.
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) return bad("dirección IPv6 sin cerrar");
    ++host_end;
  } else {
    host_end = find_unescaped(authority, ":");
  }
  if (host_end == 0) return bad("sin nombre de máquina");
  if (auto r = component(authority.substr(0, host_end), true, false, out.hostname_); !r)
    return bad(r.error());
  std::string_view rest = authority.substr(host_end);
  if (rest.empty()) {
    // A pattern with no port matches only URLs whose port text is empty.
    out.port_ = Component(std::vector<std::string>{""});
  } else if (rest[0] != ':') {
    return bad("texto tras el nombre de máquina");
  } else if (auto r = component(rest.substr(1), false, false, out.port_); !r) {
    return bad(r.error());
  }

  // With no path written, pathname stays unset (any path) when nothing follows, but becomes "/"
  // when a '?' or '#' follows.
  bool has_path = s.starts_with('/');
  size_t path_end = find_unescaped(s, "?#");
  if (has_path) {
    if (auto r = component(s.substr(0, path_end), false, true, out.pathname_); !r)
      return bad(r.error());
  } else if (path_end < s.size()) {
    out.pathname_ = Component(std::vector<std::string>{"/"});
  }
  s.remove_prefix(path_end);
  if (s.starts_with('?')) {
    size_t search_end = find_unescaped(s, "#", 1);
    if (auto r = component(s.substr(1, search_end - 1), false, true, out.search_); !r)
      return bad(r.error());
    s.remove_prefix(search_end);
  } else if (s.starts_with('#')) {
    // A hash with no search fixes the search to empty text.
    out.search_ = Component(std::vector<std::string>{""});
  }
  if (s.starts_with('#')) {
    if (auto r = component(s.substr(1), false, true, out.hash_); !r) return bad(r.error());
  }
  return out;
}

bool UrlPattern::matches(std::string_view url) const {
  // A URL that parse_url_parts rejects never matches.
  auto p = parse_url_parts(url);
  if (!p) return false;
  return component_matches(protocol_, p->protocol) && component_matches(username_, p->username) &&
         component_matches(password_, p->password) && component_matches(hostname_, p->hostname) &&
         component_matches(port_, p->port) && component_matches(pathname_, p->pathname) &&
         component_matches(search_, p->search) && component_matches(hash_, p->hash);
}

}  // namespace qvl
