#pragma once
/// Manifests: the permissions of one command family (or of the application), each naming the
/// commands it allows and denies, and named sets of permission references.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvl {

/// The name under which pages call a framework command: "<family>|<command>".
std::string framework_command(std::string_view family, std::string_view command);

/// "start_dragging" -> "start-dragging": how permission identifiers spell command names.
std::string kebab_case(std::string_view command);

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

}  // namespace qvl
