#include "platform/webview/permissions.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace qvl {
namespace {

/// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself, moved
/// into the surrogate range so that it equals no real character.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xDC00 + b);
      ++i;
    }
  }
  return out;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

/// Whole-text match of literal pieces joined by wildcards.
bool component_matches(const UrlPattern::Component& component, std::string_view text) {
  if (!component) return true;
  const auto& pieces = *component;
  if (pieces.size() == 1) return text == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (text.size() < first.size() + last.size()) return false;
  if (!text.starts_with(first) || !text.ends_with(last)) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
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
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return fail("escape sin carácter");
      pieces.back().push_back(text[++i]);
    } else if (c == '*') {
      pieces.emplace_back();
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {
      return fail(std::string("sintaxis no admitida: ") + c);
    } else if (in_path &&
               (c == '+' || (c == ':' && i + 1 < text.size() && starts_name(text[i + 1])))) {
      return fail(std::string("sintaxis no admitida: ") + c);
    } else {
      pieces.back().push_back(c);
    }
  }
  if (lower)
    for (auto& p : pieces) p = ascii_lower(p);
  return UrlPattern::Component(std::move(pieces));
}

/// The parts of an absolute URL that a pattern compares, or nullopt when it does not parse.
struct UrlParts {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

std::optional<UrlParts> parse_url(std::string_view url) {
  // curl reads a C string: an address with a NUL in it would be cut short and read as another.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;
  bool ok = true;
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    CURLUcode rc = curl_url_get(u.get(), which, &value, CURLU_NO_DEFAULT_PORT);
    if (rc == CURLUE_OK && value) {
      out = value;
    } else if (rc != CURLUE_NO_USER && rc != CURLUE_NO_PASSWORD && rc != CURLUE_NO_PORT &&
               rc != CURLUE_NO_QUERY && rc != CURLUE_NO_FRAGMENT) {
      ok = false;
    }
    curl_free(value);
    return out;
  };
  UrlParts p;
  p.protocol = ascii_lower(part(CURLUPART_SCHEME));
  p.username = part(CURLUPART_USER);
  p.password = part(CURLUPART_PASSWORD);
  p.hostname = ascii_lower(part(CURLUPART_HOST));
  p.port = part(CURLUPART_PORT);
  p.pathname = part(CURLUPART_PATH);
  p.search = part(CURLUPART_QUERY);
  p.hash = part(CURLUPART_FRAGMENT);
  if (!ok) return std::nullopt;
  return p;
}

}  // namespace

std::string framework_command(std::string_view family, std::string_view command) {
  std::string out(family);
  out += '|';
  out += command;
  return out;
}

std::string kebab_case(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// --- Label patterns -------------------------------------------------------------------------

bool LabelPattern::Token::accepts(char32_t c) const {
  switch (kind) {
    case Literal:
      return c == ch;
    case AnyOne:
      return true;
    case Class: {
      bool in = std::any_of(ranges.begin(), ranges.end(),
                            [c](const auto& r) { return c >= r.first && c <= r.second; });
      return in != negated;
    }
    case AnyRun:
      break;
  }
  return false;
}

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  LabelPattern out;
  out.text_ = pattern;
  std::u32string p = code_points(pattern);
  for (size_t i = 0; i < p.size(); ++i) {
    Token t;
    if (p[i] == '*') {
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::AnyRun) continue;
      t.kind = Token::AnyRun;
    } else if (p[i] == '?') {
      t.kind = Token::AnyOne;
    } else if (p[i] == '[') {
      t.kind = Token::Class;
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool closed = false;
      for (bool first = true; j < p.size(); first = false) {
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        char32_t lo = p[j], hi = p[j];
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          hi = p[j + 2];
          j += 3;
        } else {
          ++j;
        }
        if (lo > hi) return fail("patrón de etiqueta con un rango invertido: " + out.text_);
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return fail("patrón de etiqueta sin cerrar: " + out.text_);
      i = j;
    } else {
      t.ch = p[i];
    }
    out.tokens_.push_back(std::move(t));
  }
  return out;
}

bool LabelPattern::matches(std::string_view label) const {
  std::u32string s = code_points(label);
  size_t t = 0, k = 0;
  size_t star_k = std::u32string::npos, star_t = 0;
  while (t < s.size()) {
    if (k < tokens_.size() && tokens_[k].kind == Token::AnyRun) {
      star_k = k++;
      star_t = t;
    } else if (k < tokens_.size() && tokens_[k].accepts(s[t])) {
      ++k;
      ++t;
    } else if (star_k != std::u32string::npos) {
      k = star_k + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (k < tokens_.size() && tokens_[k].kind == Token::AnyRun) ++k;
  return k == tokens_.size();
}

// --- Address patterns -----------------------------------------------------------------------

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  UrlPattern out;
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
  if (colon == s.size() || s[colon] != ':' || colon == 0) return bad("sin protocolo");
  if (s.substr(colon + 1, 2) != "//") return bad("sin autoridad");
  if (auto r = component(s.substr(0, colon), true, false, out.protocol_); !r) return bad(r.error());
  s.remove_prefix(colon + 3);

  size_t authority_end = find_unescaped(s, "/?#");
  std::string_view authority = s.substr(0, authority_end);
  s.remove_prefix(authority_end);
  // The last unescaped '@' ends the user information.
  size_t at = std::string_view::npos;
  for (size_t i = find_unescaped(authority, "@"); i < authority.size();
       i = find_unescaped(authority, "@", i + 1))
    at = i;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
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
    out.port_ = Component(std::vector<std::string>{""});
  } else if (rest[0] != ':') {
    return bad("texto tras el nombre de máquina");
  } else if (auto r = component(rest.substr(1), false, false, out.port_); !r) {
    return bad(r.error());
  }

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
    out.search_ = Component(std::vector<std::string>{""});
  }
  if (s.starts_with('#')) {
    if (auto r = component(s.substr(1), false, true, out.hash_); !r) return bad(r.error());
  }
  return out;
}

bool UrlPattern::matches(std::string_view url) const {
  auto p = parse_url(url);
  if (!p) return false;
  return component_matches(protocol_, p->protocol) && component_matches(username_, p->username) &&
         component_matches(password_, p->password) && component_matches(hostname_, p->hostname) &&
         component_matches(port_, p->port) && component_matches(pathname_, p->pathname) &&
         component_matches(search_, p->search) && component_matches(hash_, p->hash);
}

// --- Manifests ------------------------------------------------------------------------------

Manifest command_manifest(std::string name, std::string family,
                          std::span<const std::string_view> commands,
                          std::optional<std::span<const std::string_view>> default_commands) {
  Manifest m;
  m.name = std::move(name);
  m.family = std::move(family);
  for (std::string_view cmd : commands) {
    std::string id = kebab_case(cmd);
    m.permissions["allow-" + id] = Permission{"allow-" + id, {std::string(cmd)}, {}};
    m.permissions["deny-" + id] = Permission{"deny-" + id, {}, {std::string(cmd)}};
  }
  if (default_commands) {
    PermissionSet set{"default", {}};
    for (std::string_view cmd : *default_commands)
      set.permissions.push_back("allow-" + kebab_case(cmd));
    m.default_set = std::move(set);
  }
  return m;
}

namespace {

using Commands = std::vector<std::string_view>;

/// One of the framework's families: every command it has, and the ones its default set allows.
struct Family {
  std::string_view name;
  Commands default_commands;
  Commands other_commands;
};

const std::vector<Family>& framework_families() {
  static const std::vector<Family> families = {
      {"app",
       {"version", "name", "app_framework_version", "identifier", "bundle_type",
        "supports_multiple_windows", "register_listener", "remove_listener"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme",
        "fetch_data_store_identifiers", "remove_data_store", "set_dock_visibility"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
        "set_webview_background_color", "clear_all_browsing_data", "reparent", "print",
        "set_webview_auto_resize", "webview_reload"}},
      {"window",
       {"get_all_windows",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "title",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "theme",
        "activity_name",
        "scene_identifier",
        "internal_toggle_maximize"},
       {"close",
        "minimize",
        "unminimize",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "start_dragging",
        "start_resize_dragging",
        "set_focus",
        "show",
        "hide",
        "center",
        "create",
        "destroy",
        "request_user_attention",
        "set_title",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_position",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_enabled",
        "set_focusable",
        "set_decorations",
        "set_shadow",
        "set_fullscreen",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_skip_taskbar",
        "set_icon",
        "set_theme",
        "set_background_color",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_cursor_grab",
        "set_ignore_cursor_events",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_content_protected",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "set_effects",
        "set_simple_fullscreen",
        "set_size_constraints",
        "set_traffic_light_position"}},
  };
  return families;
}

/// The order in which the core default set gathers the family default sets.
constexpr std::string_view CORE_DEFAULT_ORDER[] = {"path",  "event",     "window", "webview", "app",
                                                   "image", "resources", "menu",   "tray"};

}  // namespace

std::vector<Manifest> framework_manifests() {
  std::vector<Manifest> out;
  for (const Family& f : framework_families()) {
    Commands all = f.default_commands;
    all.insert(all.end(), f.other_commands.begin(), f.other_commands.end());
    out.push_back(command_manifest("core:" + std::string(f.name), std::string(f.name), all,
                                   std::span<const std::string_view>(f.default_commands)));
  }
  Manifest core;
  core.name = "core";
  PermissionSet set{"default", {}};
  for (std::string_view family : CORE_DEFAULT_ORDER)
    set.permissions.push_back("core:" + std::string(family) + ":default");
  core.default_set = std::move(set);
  out.push_back(std::move(core));
  return out;
}

// --- Resolution and the decision ------------------------------------------------------------

bool PermissionEntry::matches(const PageOrigin& origin, std::string_view window_label,
                              std::string_view webview_label) const {
  bool context = remote ? !origin.local && remote->matches(origin.url) : origin.local;
  if (!context) return false;
  for (const auto& p : webviews)
    if (p.matches(webview_label)) return true;
  for (const auto& p : windows)
    if (p.matches(window_label)) return true;
  return false;
}

bool PermissionTables::allows(std::string_view command, const PageOrigin& origin,
                              std::string_view window_label, std::string_view webview_label) const {
  auto any_match = [&](const CommandTable& table) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const PermissionEntry& e) {
      return e.matches(origin, window_label, webview_label);
    });
  };
  if (any_match(denied)) return false;
  return any_match(allowed);
}

namespace {

class Resolver {
 public:
  explicit Resolver(const std::vector<Manifest>& manifests) : manifests_(manifests) {}

  using Visit = std::function<Done(const Manifest&, const Permission&)>;

  /// Calls `visit` for each permission that `reference` stands for, sets expanded in order.
  /// `home` is the manifest whose set holds the reference (the application's at the top).
  Done expand(std::string_view reference, std::string_view home, const Visit& visit) {
    size_t colon = reference.rfind(':');
    std::string_view name = colon == std::string_view::npos ? home : reference.substr(0, colon);
    std::string_view id = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    std::string qualified = std::string(name) + ":" + std::string(id);
    auto m = std::find_if(manifests_.begin(), manifests_.end(),
                          [&](const Manifest& x) { return x.name == name; });
    if (m == manifests_.end()) return fail("permiso desconocido: " + std::string(reference));

    const PermissionSet* set = nullptr;
    if (id == "default") {
      if (!m->default_set) return fail("permiso desconocido: " + std::string(reference));
      set = &*m->default_set;
    } else if (auto p = m->permissions.find(std::string(id)); p != m->permissions.end()) {
      return visit(*m, p->second);
    } else if (auto s = m->permission_sets.find(std::string(id)); s != m->permission_sets.end()) {
      set = &s->second;
    } else {
      return fail("permiso desconocido: " + std::string(reference));
    }

    if (std::find(open_sets_.begin(), open_sets_.end(), qualified) != open_sets_.end())
      return fail("conjunto de permisos que se contiene a sí mismo: " + qualified);
    open_sets_.push_back(qualified);
    for (const std::string& inner : set->permissions) {
      if (auto r = expand(inner, m->name, visit); !r) return r;
    }
    open_sets_.pop_back();
    return {};
  }

 private:
  const std::vector<Manifest>& manifests_;
  std::vector<std::string> open_sets_;
};

Result<PermissionEntry> make_entry(const Capability& cap, const std::string* remote_url) {
  PermissionEntry e;
  if (remote_url) {
    auto p = UrlPattern::compile(*remote_url);
    if (!p) return fail(p.error());
    e.remote = std::move(*p);
  }
  for (const auto& w : cap.windows) {
    auto p = LabelPattern::compile(w);
    if (!p) return fail(p.error());
    e.windows.push_back(std::move(*p));
  }
  for (const auto& w : cap.webviews) {
    auto p = LabelPattern::compile(w);
    if (!p) return fail(p.error());
    e.webviews.push_back(std::move(*p));
  }
  return e;
}

/// One local entry when the capability covers local pages, then one per remote pattern.
Done add_entries(const Capability& cap, std::vector<PermissionEntry>& into) {
  if (cap.local) {
    auto e = make_entry(cap, nullptr);
    if (!e) return fail(e.error());
    into.push_back(std::move(*e));
  }
  for (const auto& url : cap.remote_urls) {
    auto e = make_entry(cap, &url);
    if (!e) return fail(e.error());
    into.push_back(std::move(*e));
  }
  return {};
}

}  // namespace

Result<PermissionTables> resolve_permission_tables(std::vector<Manifest> manifests,
                                                   std::span<const Capability> capabilities) {
  PermissionTables tables;
  Resolver resolver(manifests);
  for (const Capability& cap : capabilities) {
    auto visit = [&](const Manifest& m, const Permission& p) -> Done {
      auto name = [&](const std::string& cmd) {
        return m.family.empty() ? cmd : framework_command(m.family, cmd);
      };
      for (const auto& cmd : p.allow)
        if (auto r = add_entries(cap, tables.allowed[name(cmd)]); !r) return r;
      for (const auto& cmd : p.deny)
        if (auto r = add_entries(cap, tables.denied[name(cmd)]); !r) return r;
      return {};
    };
    for (const auto& reference : cap.permissions) {
      if (auto r = resolver.expand(reference, "", visit); !r)
        return fail("capacidad " + cap.identifier + ": " + r.error());
    }
  }
  tables.manifests = std::move(manifests);
  return tables;
}

}  // namespace qvl
