#pragma once
/// The accounts store: accounts.json in the data folder, read anew and written whole each time.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/no_destructor.h"
#include "platform/result.h"

namespace qvl {

/// Held by every load-change-save sequence of accounts.json.
extern NoDestructor<std::mutex> ACCOUNTS_LOCK;

/// The Windows join rule, as text: a "\" between base and name unless the base is empty, already
/// ends with "\" or "/", or is a bare drive letter with its colon.
std::string windows_path_join(std::string_view base, std::string_view name);

/// QUORVEL_DATA itself; else APPDATA, USERPROFILE or "." joined with ".quorvel". A variable
/// counts when it is set and valid Unicode (the empty text counts).
std::filesystem::path data_folder();

/// The data folder joined with "accounts.json".
std::filesystem::path accounts_file_path();

/// The document, or {"accounts":[]} for every fault of the file; never fails.
Json load_accounts_document();

/// Writes the pretty form to "accounts.json.tmp", then renames it over "accounts.json".
Done save_accounts_document(const Json& document);

/// A copy of the first entry whose "uuid" is the text `uuid`, byte for byte.
std::optional<Json> find_account(std::string_view uuid);

/// Drops every entry with the same "uuid" value and appends `entry`; under ACCOUNTS_LOCK.
Done upsert_account(const Json& entry);

/// True when the two "uuid" values differ as JSON values (the integer 5 and the float 5.0 do).
bool account_uuid_differs(const Json& new_entry, const Json& stored);

/// [{"type","username","uuid"}] for every stored element, in order; never tokens.
Json list_accounts_public();

}  // namespace qvl
