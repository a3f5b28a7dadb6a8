#include "cuentas/store.h"

#include <cstdlib>
#include <initializer_list>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace qvl {
namespace fs = std::filesystem;

std::mutex ACCOUNTS_LOCK;

namespace {

/// The sub-folder of APPDATA (or USERPROFILE, or the working folder) that holds the data.
constexpr std::string_view DATA_FOLDER_NAME = ".quorvel";
constexpr std::string_view ACCOUNTS_FILE_NAME = "accounts.json";
/// The extension that replaces "json" for the file a save writes before its rename.
constexpr std::string_view TEMPORARY_EXTENSION = "json.tmp";
/// Where a save keeps the bytes of an unreadable accounts file before replacing it.
constexpr std::string_view BACKUP_EXTENSION = "json.bak";

/// The value of an environment variable that is set and valid Unicode.
std::optional<std::string> present_variable(const char* name) {
  // Read with the wide API on Windows: the narrow environment is the ANSI code page there.
  return environment_variable(name);
}

Json empty_document() {
  Json document = Json::object();
  document["accounts"] = Json::array();
  return document;
}

/// The document in `bytes` when they hold an object whose "accounts" is an array.
std::optional<Json> read_accounts_document(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  // parse_json refuses a leading byte-order mark, so such a file reads as no document.
  auto parsed = parse_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (!json_member(*parsed, "accounts").is_array()) return std::nullopt;
  return std::move(*parsed);
}

Json accounts_of(const Json& document) {
  const Json& accounts = json_member(document, "accounts");
  return accounts.is_array() ? accounts : Json::array();
}

fs::path with_extension(fs::path file, std::string_view extension) {
  file.replace_extension(extension);
  return file;
}

/// A file that holds something other than an accounts document still belongs to the player: its
/// bytes go to "accounts.json.bak" (the newest such bytes win) before a save replaces it. A file
/// that cannot be read at all is not replaced.
Done keep_unreadable_file(const fs::path& file) {
  auto current = read_regular_file_bytes(file);
  if (!current) return fail(current.error());
  if (!*current || (*current)->empty() || read_accounts_document(**current)) return {};
  return write_private_file(with_extension(file, BACKUP_EXTENSION), **current);
}

/// JSON equality that tells integers from floats (5 and 5.0 differ); a signed and an unsigned
/// integer of the same value are equal.
bool same_json(const Json& a, const Json& b) {
  using T = Json::value_t;
  auto integral = [](const Json& v) {
    return v.type() == T::number_integer || v.type() == T::number_unsigned;
  };
  if (integral(a) && integral(b)) {
    if (a.type() == b.type()) return a == b;
    const Json& s = a.type() == T::number_integer ? a : b;
    const Json& u = a.type() == T::number_integer ? b : a;
    int64_t sv = s.get<int64_t>();
    return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::null:
      return true;
    case T::boolean:
      return a.get<bool>() == b.get<bool>();
    case T::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case T::number_float:
      return a.get<double>() == b.get<double>();
    case T::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other)) return false;
      }
      return true;
    }
    case T::binary:
      return a == b;
    default:
      return false;
  }
}

}  // namespace

std::string windows_path_join(std::string_view base, std::string_view name) {
  std::string joined(base);
  bool bare_drive = base.size() == 2 && base[1] == ':' &&
                    ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z'));
  if (!base.empty() && !base.ends_with('\\') && !base.ends_with('/') && !bare_drive) {
    joined += '\\';
  }
  joined += name;
  return joined;
}

fs::path data_folder() {
  if (auto own = present_variable("QUORVEL_DATA")) return path_from_utf8(*own);
  for (const char* base : {"APPDATA", "USERPROFILE"}) {
    if (auto value = present_variable(base)) return path_from_utf8(*value) / DATA_FOLDER_NAME;
  }
  return fs::path(".") / DATA_FOLDER_NAME;
}

fs::path accounts_file_path() {
  return data_folder() / ACCOUNTS_FILE_NAME;
}

Json load_accounts_document() {
  auto bytes = read_regular_file_bytes(accounts_file_path());
  if (!bytes || !*bytes) return empty_document();
  auto document = read_accounts_document(**bytes);
  return document ? std::move(*document) : empty_document();
}

Done save_accounts_document(const Json& document) {
  fs::path file = accounts_file_path();
  if (file.has_parent_path()) {
    std::error_code ignored;  // a folder that cannot be made shows in the write below
    fs::create_directories(file.parent_path(), ignored);
  }
  std::string text = write_json_pretty(document);
  if (auto kept = keep_unreadable_file(file); !kept) return kept;
  fs::path temporary = with_extension(file, TEMPORARY_EXTENSION);
  if (auto written = write_private_file(temporary, text); !written) return written;
  return replace_file(temporary, file);
}

std::optional<Json> find_account(std::string_view uuid) {
  Json document = load_accounts_document();
  for (const Json& entry : accounts_of(document)) {
    const Json& id = json_member(entry, "uuid");
    if (id.is_string() && id.get_ref<const std::string&>() == uuid) return entry;
  }
  return std::nullopt;
}

Done upsert_account(const Json& entry) {
  std::lock_guard<std::mutex> hold(ACCOUNTS_LOCK);
  Json document = load_accounts_document();
  Json kept = Json::array();
  for (const Json& stored : accounts_of(document)) {
    if (account_uuid_differs(entry, stored)) kept.push_back(stored);
  }
  kept.push_back(entry);
  document["accounts"] = std::move(kept);
  return save_accounts_document(document);
}

bool account_uuid_differs(const Json& new_entry, const Json& stored) {
  return !same_json(json_member(new_entry, "uuid"), json_member(stored, "uuid"));
}

Json list_accounts_public() {
  Json list = Json::array();
  for (const Json& entry : accounts_of(load_accounts_document())) {
    Json account = Json::object();
    for (const char* key : {"type", "username", "uuid"}) account[key] = json_member(entry, key);
    list.push_back(std::move(account));
  }
  return list;
}

}  // namespace qvl
