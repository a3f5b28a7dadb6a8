/*
 * Decides whether a page may call a command, and builds the tables that this decision reads from
 * manifests and capabilities. An entry matches when the page's context fits (a local page for a
 * local entry, a remote page whose address fits the pattern for a remote one) and a web view or
 * window label pattern matches. A denied match overrides any allowed one. Resolution expands each
 * capability's references through Resolver, which follows sets recursively and stops at a set that
 * contains itself. Each permission reached adds entries for its allow and deny commands.
 */
#include "platform/webview/permissions.h"

#include <algorithm>

namespace qvl {

bool PermissionEntry::matches(const PageOrigin& origin, std::string_view window_label,
                              std::string_view webview_label) const {
  // A local entry matches only local pages, and a remote entry only non-local pages whose address
  // fits its pattern; a remote entry never matches a local page, even when the pattern would fit
  // its url.
  bool context = remote ? !origin.local && remote->matches(origin.url) : origin.local;
  if (!context) return false;
  // Web view patterns are tried before window patterns; an entry with neither kind of pattern
  // matches nothing.
  for (const auto& p : webviews)
    if (p.matches(webview_label)) return true;
  for (const auto& p : windows)
    if (p.matches(window_label)) return true;
  return false;
}

bool PermissionTables::allows(std::string_view command, const PageOrigin& origin,
                              std::string_view window_label, std::string_view webview_label) const {
  // Finds the command in one table and reports whether any of its entries matches; a command
  // absent from that table counts as no match.
  auto any_match = [&](const CommandTable& table) {
    auto it = table.find(command);
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const PermissionEntry& e) {
      return e.matches(origin, window_label, webview_label);
    });
  };
  // Deny is checked first, so one matching deny entry refuses the call whatever allow entries
  // exist.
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
    // Splitting at the last colon keeps earlier colons in the manifest name:
    // "core:window:allow-close" gives manifest "core:window" and id "allow-close". With no colon,
    // the home manifest is used.
    size_t colon = reference.rfind(':');
    std::string_view name = colon == std::string_view::npos ? home : reference.substr(0, colon);
    std::string_view id = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
    // The qualified name identifies a set while it is open, for the cycle check below.
    std::string qualified = std::string(name) + ":" + std::string(id);
    auto m = std::find_if(manifests_.begin(), manifests_.end(),
                          [&](const Manifest& x) { return x.name == name; });
    if (m == manifests_.end()) return fail("permiso desconocido: " + std::string(reference));

    const PermissionSet* set = nullptr;
    if (id == "default") {
      if (!m->default_set) return fail("permiso desconocido: " + std::string(reference));
      set = &*m->default_set;
    } else if (auto p = m->permissions.find(std::string(id)); p != m->permissions.end()) {
      // A single permission is visited at once and is looked up before sets, so a permission wins
      // over a set with the same id.
      return visit(*m, p->second);
    } else if (auto s = m->permission_sets.find(std::string(id)); s != m->permission_sets.end()) {
      set = &s->second;
    } else {
      return fail("permiso desconocido: " + std::string(reference));
    }

    // open_sets_ holds only the sets on the current expansion path, so a set met again inside
    // itself is a cycle; a set reached along two separate paths is expanded twice.
    if (std::find(open_sets_.begin(), open_sets_.end(), qualified) != open_sets_.end())
      return fail("conjunto de permisos que se contiene a sí mismo: " + qualified);
    open_sets_.push_back(qualified);
    for (const std::string& inner : set->permissions) {
      // Inner references without a colon resolve against this set's own manifest, and the first
      // failure stops the whole expansion.
      if (auto r = expand(inner, m->name, visit); !r) return r;
    }
    open_sets_.pop_back();
    return {};
  }

 private:
  const std::vector<Manifest>& manifests_;
  std::vector<std::string> open_sets_;
};

// Compiles the capability's label patterns into a new entry; a null remote_url gives a local entry
// with no address pattern.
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
        // A manifest with a family names its commands through framework_command, so they line up
        // with names such as "window|minimize"; an empty family leaves the command names as
        // written.
        return m.family.empty() ? cmd : framework_command(m.family, cmd);
      };
      for (const auto& cmd : p.allow)
        if (auto r = add_entries(cap, tables.allowed[name(cmd)]); !r) return r;
      for (const auto& cmd : p.deny)
        if (auto r = add_entries(cap, tables.denied[name(cmd)]); !r) return r;
      return {};
    };
    for (const auto& reference : cap.permissions) {
      // The empty home makes a reference without a colon look up the manifest whose name is empty.
      if (auto r = resolver.expand(reference, "", visit); !r)
        return fail("capacidad " + cap.identifier + ": " + r.error());
    }
  }
  // The manifests move into the tables only after every capability is resolved, because Resolver
  // holds a reference to this vector.
  tables.manifests = std::move(manifests);
  return tables;
}

}  // namespace qvl
