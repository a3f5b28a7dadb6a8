#pragma once
/// Page permissions: manifests of commands, capabilities that grant them to pages, and the
/// resolved table the framework tests every page call against before any handler sees it.
///
/// Command names: the application's own commands by their plain name ("api", "estado_actual");
/// the framework's commands as "<family>|<command>" ("window|minimize", "event|listen").
///
/// Permission references: "<manifest>:<identifier>", split at the last colon ("core:default",
/// "core:window:allow-close"); a reference without a colon names a permission of the
/// application's own manifest. Inside a manifest's permission set, a reference without a colon
/// names a permission of that same manifest. The identifier "default" names a manifest's
/// default set.
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qvl {

/// Who made a page call, as the shell itself established it (never what the page claims).
struct PageOrigin {
  /// Served from the application's own asset origin.
  bool local = false;
  /// The full address of the frame that made the call.
  std::string url;
};

/// The name under which pages call a framework command: "<family>|<command>".
std::string framework_command(std::string_view family, std::string_view command);

/// "start_dragging" -> "start-dragging": how permission identifiers spell command names.
std::string kebab_case(std::string_view command);

/// A shell-style wildcard pattern over labels: `*` any run of characters (also none), `?` one
/// character, `[...]` one character of a class (ranges `a-z`, negated by a leading `!` or `^`,
/// a `]` right after the opening bracket is literal). Everything else matches itself; matching
/// is case-sensitive and covers the whole label.
class LabelPattern {
 public:
  /// Fails on an unclosed `[` or a reversed range.
  static Result<LabelPattern> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Class } kind = Literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool accepts(char32_t c) const;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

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

/// A permission: what it lets pages call and what it forbids them, by command name within its
/// manifest's family.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

/// A named list of permission references.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

/// The permissions of one command family, or of the application itself.
struct Manifest {
  /// How references name it: "core:window", "core", or "" for the application's own manifest.
  std::string name;
  /// The family its commands belong to ("window" gives "window|<command>"); empty for plain
  /// command names.
  std::string family;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

/// A manifest with an "allow-<cmd>" and a "deny-<cmd>" permission for each command; with
/// `default_commands`, a default set of their "allow-<cmd>" permissions in that order.
Manifest command_manifest(std::string name, std::string family,
                          std::span<const std::string_view> commands,
                          std::optional<std::span<const std::string_view>> default_commands);

/// The framework's stock manifests: its nine command families ("core:app", "core:event",
/// "core:image", "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
/// "core:window") and "core", whose default set gathers the nine family default sets.
std::vector<Manifest> framework_manifests();

/// What a capability grants, and to which pages.
struct Capability {
  std::string identifier;
  /// Window label patterns.
  std::vector<std::string> windows;
  /// Web view label patterns.
  std::vector<std::string> webviews;
  /// Covers pages from the application's own asset origin.
  bool local = true;
  /// Remote address patterns it covers.
  std::vector<std::string> remote_urls;
  /// Permission and permission set references.
  std::vector<std::string> permissions;
};

/// One grant of one command: for which pages and windows it holds.
struct PermissionEntry {
  /// Absent for a local entry; a remote entry's address pattern otherwise.
  std::optional<UrlPattern> remote;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::string> scope;

  bool matches(const PageOrigin& origin, std::string_view window_label,
               std::string_view webview_label) const;
};

using CommandTable = std::map<std::string, std::vector<PermissionEntry>, std::less<>>;

class PermissionTables {
 public:
  /// True when the call may go on to its handler: no matching entry in `denied`, and at least
  /// one in `allowed`. A command that no table holds is refused.
  bool allows(std::string_view command, const PageOrigin& origin, std::string_view window_label,
              std::string_view webview_label) const;

  /// The manifests the tables were resolved from.
  std::vector<Manifest> manifests;
  CommandTable allowed;
  CommandTable denied;
};

/// Resolves the capabilities into the tables: for every command of every permission that a
/// capability references (sets expanded in order), one local entry when the capability covers
/// local pages, then one remote entry per remote address pattern; duplicates are kept and every
/// entry compiles its own patterns. Fails on an unknown reference, a set that contains itself,
/// or a pattern that does not compile.
Result<PermissionTables> resolve_permission_tables(std::vector<Manifest> manifests,
                                                   std::span<const Capability> capabilities);

}  // namespace qvl
