/*
 * Builds the program's settings from values fixed at build time, keeps the copy the running
 * program reads, and lets a JSON text override any string field. Settings::build creates its copy
 * on the first call and never destroys it. On its first use, program_settings_cell copies those
 * build values into a second cell that is also never destroyed, and set_program_settings
 * overwrites that cell in place. settings_from_json_text starts from the build values and replaces
 * only the members given as strings. The endpoint methods add fixed paths to the base addresses.
 */
#include "platform/settings.h"

#include "build_settings.h"
#include "platform/json.h"
#include "platform/no_destructor.h"

namespace qvl {

std::string Settings::authorize_endpoint() const {
  return microsoft_login_base + "/consumers/oauth2/v2.0/authorize";
}
std::string Settings::token_endpoint() const {
  return microsoft_login_base + "/consumers/oauth2/v2.0/token";
}
std::string Settings::xbox_user_auth_endpoint() const {
  return xbox_user_auth_base + "/user/authenticate";
}
std::string Settings::xsts_endpoint() const {
  return xsts_base + "/xsts/authorize";
}
std::string Settings::minecraft_login_endpoint() const {
  return minecraft_services_base + "/authentication/login_with_xbox";
}
std::string Settings::profile_endpoint() const {
  return minecraft_services_base + "/minecraft/profile";
}

// The language runs this initialisation only once, even if several threads reach the first call
// together.
const Settings& Settings::build() {
  // Never destroyed: threads of the blocking pool may read the settings while the process exits.
  static const NoDestructor<Settings> settings(Settings{
      .client_id = QUORVEL_DEFAULT_CLIENT_ID,
      .microsoft_login_base = QUORVEL_MICROSOFT_LOGIN_BASE,
      .xbox_user_auth_base = QUORVEL_XBOX_USER_AUTH_BASE,
      .xsts_base = QUORVEL_XSTS_BASE,
      .minecraft_services_base = QUORVEL_MINECRAFT_SERVICES_BASE,
      .python_download_base = QUORVEL_PYTHON_DOWNLOAD_BASE,
      .pip_bootstrap_base = QUORVEL_PIP_BOOTSTRAP_BASE,
      .python_archive_sha256 = {{"3.13.3", QUORVEL_PYTHON_3_13_3_SHA256},
                                {"3.12.10", QUORVEL_PYTHON_3_12_10_SHA256}},
      .xbox_site_name = QUORVEL_XBOX_SITE_NAME,
      .xbox_relying_party = QUORVEL_XBOX_RELYING_PARTY,
      .minecraft_relying_party = QUORVEL_MINECRAFT_RELYING_PARTY,
      .ca_file = "",
  });
  return *settings;
}

namespace {
Settings& program_settings_cell() {
  // A copy of the build values is made on first use, so callers see the build settings until
  // set_program_settings replaces them.
  static NoDestructor<Settings> settings(Settings::build());
  return *settings;
}
}  // namespace

const Settings& program_settings() {
  return program_settings_cell();
}

void set_program_settings(Settings settings) {
  program_settings_cell() = std::move(settings);
}

Result<Settings> settings_from_json_text(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("settings: not a JSON object");
  Settings s = Settings::build();
  // These pointers into s let one loop fill every string field. A member that is absent or is not
  // a string keeps the build value, so {"xsts_base": 5} changes nothing.
  std::pair<const char*, std::string*> fields[] = {
      {"client_id", &s.client_id},
      {"microsoft_login_base", &s.microsoft_login_base},
      {"xbox_user_auth_base", &s.xbox_user_auth_base},
      {"xsts_base", &s.xsts_base},
      {"minecraft_services_base", &s.minecraft_services_base},
      {"python_download_base", &s.python_download_base},
      {"pip_bootstrap_base", &s.pip_bootstrap_base},
      {"xbox_site_name", &s.xbox_site_name},
      {"xbox_relying_party", &s.xbox_relying_party},
      {"minecraft_relying_party", &s.minecraft_relying_party},
      {"ca_file", &s.ca_file},
  };
  for (auto& [key, field] : fields) {
    const Json& v = json_member(*doc, key);
    if (v.is_string()) *field = v.get<std::string>();
  }
  const Json& digests = json_member(*doc, "python_archive_sha256");
  if (digests.is_object()) {
    // Each string member adds or replaces one version's digest. Versions that are not named keep
    // their build digest, and no digest is ever removed.
    for (const auto& [version, digest] : digests.items()) {
      if (digest.is_string()) s.python_archive_sha256[version] = digest.get<std::string>();
    }
  }
  return s;
}

}  // namespace qvl
