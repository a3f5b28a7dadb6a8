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
#include "platform/webview/framework_commands.h"
#include "platform/webview/label_pattern.h"
#include "platform/webview/manifest.h"
#include "platform/webview/url_pattern.h"

namespace qvl {

/// Who made a page call, as the shell itself established it (never what the page claims).
struct PageOrigin {
  /// Served from the application's own asset origin.
  bool local = false;
  /// The full address of the frame that made the call.
  std::string url;
};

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
