#pragma once
/// The build settings as one value, so that tests pass loopback addresses without a second build.
#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qvl {

struct Settings {
  /// OAuth client identifier at the Microsoft identity platform, a 36-character GUID.
  std::string client_id;
  /// Base addresses ("https://host[:port]") of the web services; the paths are fixed in the code.
  std::string microsoft_login_base;
  std::string xbox_user_auth_base;
  std::string xsts_base;
  std::string minecraft_services_base;
  std::string python_download_base;
  std::string pip_bootstrap_base;
  /// The SHA-256 (hexadecimal) of each version's embeddable package, by version ("3.13.3"); a
  /// downloaded archive that does not match is never unpacked.
  std::map<std::string, std::string> python_archive_sha256;
  /// Fixed texts of the Xbox request bodies.
  std::string xbox_site_name;
  std::string xbox_relying_party;
  std::string minecraft_relying_party;
  /// Extra certificate authority bundle for HTTPS; empty means the system's store only.
  std::string ca_file;

  std::string authorize_endpoint() const;
  std::string token_endpoint() const;
  std::string xbox_user_auth_endpoint() const;
  std::string xsts_endpoint() const;
  std::string minecraft_login_endpoint() const;
  std::string profile_endpoint() const;

  /// The values the program was built with.
  static const Settings& build();
};

/// The settings the running program uses: the build settings, unless a test build of the launcher
/// replaced them at start (before any other thread runs).
const Settings& program_settings();
void set_program_settings(Settings settings);

/// Settings from a JSON object whose members name the fields above; absent members keep the
/// build value ("python_archive_sha256" is an object of version texts, each member replacing that
/// version's digest). For the test build of the launcher, which points the services at loopback
/// fakes.
Result<Settings> settings_from_json_text(std::string_view text);

}  // namespace qvl
