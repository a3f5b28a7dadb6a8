/*
 * Builds the names used for framework commands and their permissions. Calls use "family|command",
 * while permission identifiers use the kebab-case spelling. `command_manifest` derives an
 * allow/deny pair per command and an optional default set from them.
 */
#include "platform/webview/manifest.h"

#include <algorithm>

namespace qvl {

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

Manifest command_manifest(std::string name, std::string family,
                          std::span<const std::string_view> commands,
                          std::optional<std::span<const std::string_view>> default_commands) {
  Manifest m;
  m.name = std::move(name);
  m.family = std::move(family);
  for (std::string_view cmd : commands) {
    std::string id = kebab_case(cmd);
    // For example, "start_dragging" yields "allow-start-dragging" allowing and
    // "deny-start-dragging" denying "start_dragging"; the lists keep the raw name. A repeated
    // command overwrites the same two entries.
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

}  // namespace qvl
