#include "cuentas/heads.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "cuentas/profile_cache.h"
#include "cuentas/services.h"
#include "cuentas/store.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/image.h"

namespace qvl {
namespace {
namespace fs = std::filesystem;

/// The head cache folder's name in the data folder.
constexpr std::string_view HEAD_CACHE_FOLDER = "cabezas";
constexpr std::chrono::seconds SKIN_DOWNLOAD_TIMEOUT{15};
/// Hex characters of the skin address's SHA-256 in a cache file's name.
constexpr size_t SKIN_HASH_LENGTH = 10;
/// The skin's face and hat areas: 8 x 8 pixels each, one row band from (8, 8) and (40, 8).
constexpr uint32_t HEAD_SIZE = 8;
constexpr uint32_t FACE_LEFT = 8;
constexpr uint32_t HAT_LEFT = 40;
constexpr uint32_t HEAD_TOP = 8;
constexpr uint32_t SKIN_MIN_WIDTH = HAT_LEFT + HEAD_SIZE;
constexpr uint32_t SKIN_MIN_HEIGHT = HEAD_TOP + HEAD_SIZE;
/// The side of the head image as it is stored and shown.
constexpr uint32_t HEAD_SCALED_SIZE = 64;
constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";

/// True when the uuid names one plain file in the cache folder and nothing outside it.
bool usable_as_file_name(std::string_view uuid) {
  if (uuid.empty()) return false;
  if (uuid.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return uuid.find_first_not_of('.') != std::string_view::npos;
}

/// The address of the first skin whose "state" is exactly "ACTIVE", or nothing.
std::optional<std::string> active_skin_address(const Json& profile) {
  const Json& skins = json_member(profile, "skins");
  if (!skins.is_array()) return std::nullopt;
  for (const Json& skin : skins) {
    const Json& state = json_member(skin, "state");
    if (!state.is_string() || state.get_ref<const std::string&>() != "ACTIVE") continue;
    const Json& url = json_member(skin, "url");
    if (!url.is_string()) return std::nullopt;
    return url.get<std::string>();
  }
  return std::nullopt;
}

std::string with_https(std::string address) {
  constexpr std::string_view plain = "http://", secure = "https://";
  for (size_t at = address.find(plain); at != std::string::npos;
       at = address.find(plain, at + secure.size())) {
    address.replace(at, plain.size(), secure);
  }
  return address;
}

/// The client speaks more than HTTP; a skin address in any other scheme is no web address.
bool is_web_address(std::string_view address) {
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (address.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_nocase("https://") || starts_with_nocase("http://");
}

Result<std::string> download_skin(const AccountsEnv& env, const std::string& address) {
  http::Request request;
  request.method = "GET";
  request.url = address;
  request.timeout = SKIN_DOWNLOAD_TIMEOUT;
  request.ca_file = env.settings.ca_file;
  std::string body;
  http::BodySink sink = [&body](std::string_view chunk) -> Done {
    try {
      body.append(chunk);
    } catch (const std::exception&) {
      return fail("no hay memoria para la skin");
    }
    return {};
  };
  http::Exchange exchange = http::send(request, http::StatusRule::FailFrom400, sink);
  if (exchange.error) return fail(std::move(*exchange.error));
  if (!exchange.reply) return fail("sin respuesta");
  return body;
}

/// The 8 x 8 face, each pixel replaced whole by the hat layer's pixel unless that is fully
/// transparent.
Result<RgbaImage> cut_head(const RgbaImage& skin) {
  if (skin.width() < SKIN_MIN_WIDTH || skin.height() < SKIN_MIN_HEIGHT) {
    return fail("la skin es demasiado pequeña (" + std::to_string(skin.width()) + " × " +
                std::to_string(skin.height()) + " píxeles)");
  }
  RgbaImage head(HEAD_SIZE, HEAD_SIZE);
  for (uint32_t y = 0; y < HEAD_SIZE; ++y) {
    for (uint32_t x = 0; x < HEAD_SIZE; ++x) {
      Rgba hat = skin.pixel(HAT_LEFT + x, HEAD_TOP + y);
      head.set_pixel(x, y, hat.a != 0 ? hat : skin.pixel(FACE_LEFT + x, HEAD_TOP + y));
    }
  }
  return head;
}

/// Writes the head under a temporary name in the folder and renames it into place, so that the
/// cache file is always whole: a failed write leaves no head that later calls would return.
Done store_head(const RgbaImage& head, const fs::path& folder, const std::string& file_name) {
  // The leading dot keeps the temporary file out of the cleaning of every real account (their uuids
  // are hexadecimal), so concurrent calls never remove each other's file before its rename.
  std::string unique;
  try {
    unique = hex_lower(random_bytes(6));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  fs::path temporary = folder / ("." + file_name + "." + unique + ".tmp");
  if (auto saved = save_png(head, temporary); !saved) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(image_save_error_to_string(saved.error()));
  }
  if (auto moved = replace_file(temporary, folder / file_name); !moved) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(std::move(moved.error()));
  }
  return {};
}

/// Removes the account's other heads: every entry whose name begins with the uuid, except `keep`.
/// Every error is ignored; each entry is tried on its own.
void remove_older_heads(const fs::path& folder, std::string_view uuid, const std::string& keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name;
    try {
      auto u8 = it->path().filename().u8string();
      name.assign(u8.begin(), u8.end());
    } catch (const std::exception&) {
      continue;
    }
    if (!name.starts_with(uuid) || name == keep) continue;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) continue;
    fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

Result<Json> account_head_data_url(const AccountsEnv& env, std::string_view uuid) {
  if (!usable_as_file_name(uuid)) return fail("identificador de cuenta no válido para la caché");

  auto token = valid_minecraft_token(env, uuid);
  if (!token) return fail(std::move(token.error()));
  ProfileFetch fetch = fetch_minecraft_profile(env, *token);
  if (fetch.kind == ProfileFetch::Kind::Failed) return fail(std::move(fetch.error));
  if (fetch.kind == ProfileFetch::Kind::Expired) return fail("sesión vencida");

  auto chosen = active_skin_address(fetch.profile);
  if (!chosen) return fail("sin skin");
  std::string address = with_https(std::move(*chosen));

  fs::path folder = data_folder() / HEAD_CACHE_FOLDER;
  std::string file_name =
      std::string(uuid) + "-" + hex_lower(sha256(address)).substr(0, SKIN_HASH_LENGTH) + ".png";
  fs::path file = folder / file_name;

  // The read itself tells whether a head is cached: nothing when the file (or its folder) is
  // missing, the system's text when it is there but cannot be read. A folder that holds the file
  // exists already, so it is made only before a new head is written.
  auto cached = read_file_bytes(file);
  if (!cached) return fail(std::move(cached.error()));
  if (!*cached) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (!is_web_address(address)) return fail("dirección de skin no admitida: " + address);
    auto body = download_skin(env, address);
    if (!body) return fail(std::move(body.error()));
    auto skin = decode_image(*body);
    if (!skin) return fail(image_decode_error_to_string(skin.error()));
    auto head = cut_head(*skin);
    if (!head) return fail(std::move(head.error()));
    RgbaImage scaled = resize_nearest(*head, HEAD_SCALED_SIZE, HEAD_SCALED_SIZE);
    if (auto stored = store_head(scaled, folder, file_name); !stored) {
      return fail(std::move(stored.error()));
    }
    remove_older_heads(folder, uuid, file_name);

    cached = read_file_bytes(file);
    if (!cached) return fail(std::move(cached.error()));
    if (!*cached) {
      return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
  }
  return Json(std::string(DATA_URL_PREFIX) + base64_standard(**cached));
}

}  // namespace qvl
