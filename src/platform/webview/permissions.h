#pragma once
/// Page permissions: manifests of commands, capabilities that grant them to pages, and the
/// resolved table the framework tests every page call against before any handler sees it.
///
/// Command names: the application's own commands by their plain name ("api", "estado_actual");
/// the framework's commands as "<family>|<command>" ("window|minimize", "event|listen").
#include <string>
#include <string_view>
#include <vector>

namespace qvl {

/// Who made a page call, as the shell itself established it (never what the page claims).
struct PageOrigin {
  /// Served from the application's own asset origin.
  bool local = false;
  /// The full address of the frame that made the call.
  std::string url;
};

class PermissionTables {
 public:
  /// True when the call may go on to its handler.
  bool allows(std::string_view command, const PageOrigin& origin, std::string_view window_label,
              std::string_view webview_label) const;

  // The resolved data; filled by the resolution of the capabilities.
  struct Entry {
    bool local = false;
    std::string url_pattern;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
  };
  std::vector<std::pair<std::string, std::vector<Entry>>> allowed;
  std::vector<std::pair<std::string, std::vector<Entry>>> denied;
};

}  // namespace qvl
