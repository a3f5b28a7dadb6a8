/*
 * Routes one page call by name through the accounts subsystem. List, remove, browser sign-in and
 * its cancel are answered for any arguments. The four per-account calls first need the first
 * argument to name a stored account of the managed type; otherwise they are declined, like unknown
 * names. Results of the form Result<Json> become Ok or Err outcomes through from_result.
 */
#include "cuentas/dispatcher.h"

#include <atomic>
#include <mutex>

#include "cuentas/heads.h"
#include "cuentas/names.h"
#include "cuentas/signin.h"
#include "cuentas/store.h"
#include "platform/text.h"

namespace qvl {
namespace {

// The bounds count bytes, not characters, since valid_player_name compares them with the view's
// size.
constexpr size_t PLAYER_NAME_MIN = 3;
constexpr size_t PLAYER_NAME_MAX = 16;
/// The "type" of the accounts this subsystem manages; every other type is the engine's.
constexpr std::string_view MANAGED_ACCOUNT_TYPE = "microsoft";

DispatchOutcome from_result(Result<Json> result) {
  if (!result) return DispatchOutcome::err(std::move(result.error()));
  return DispatchOutcome::ok(std::move(*result));
}

/// The uuid of a stored account of the managed type named by the first argument, or nothing.
std::optional<std::string> managed_account_uuid(const Json& args) {
  std::string uuid = arg_string(args, 0);
  // A missing or non-text first argument arrives here as the empty text, so it is looked up like
  // any uuid.
  auto entry = find_account(uuid);
  if (!entry) return std::nullopt;
  const Json& type = json_member(*entry, "type");
  if (!type.is_string() || type.get_ref<const std::string&>() != MANAGED_ACCOUNT_TYPE) {
    return std::nullopt;
  }
  return uuid;
}

/// Drops every entry whose "uuid" is exactly the text `uuid` and saves, also when none went.
DispatchOutcome remove_account(const Json& args) {
  std::string uuid = arg_string(args, 0);
  {
    // The lock covers both the load and the save, so no other holder of ACCOUNTS_LOCK can save
    // between them and have its change overwritten by this document.
    std::lock_guard<std::mutex> hold(*ACCOUNTS_LOCK);
    Json document = load_accounts_document();
    Json kept = Json::array();
    for (const Json& entry : document["accounts"]) {
      const Json& id = json_member(entry, "uuid");
      if (id.is_string() && id.get_ref<const std::string&>() == uuid) continue;
      kept.push_back(entry);
    }
    document["accounts"] = std::move(kept);
    if (auto saved = save_accounts_document(document); !saved) {
      return DispatchOutcome::err(std::move(saved.error()));
    }
  }
  return DispatchOutcome::ok(list_accounts_public());
}

}  // namespace

std::string arg_string(const Json& args, size_t index) {
  // For args ["a", 5], index 0 gives "a"; index 1 (a number) and index 2 (out of range) both give
  // "".
  if (!args.is_array() || index >= args.size()) return {};
  const Json& element = args[index];
  return element.is_string() ? element.get<std::string>() : std::string();
}

bool valid_player_name(std::string_view name) {
  if (name.size() < PLAYER_NAME_MIN || name.size() > PLAYER_NAME_MAX) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

DispatchOutcome accounts_dispatch(const AccountsEnv& env, std::string_view name, const Json& args,
                                  std::string_view port) {
  if (name == "list_accounts") return DispatchOutcome::ok(list_accounts_public());
  if (name == "remove_account") return remove_account(args);
  if (name == "ms_browser") return from_result(browser_sign_in(env, port));
  if (name == "ms_browser_cancel") {
    // Only sets the shared flag, and answers true whether or not a sign-in is under way.
    MS_BROWSER_CANCELLED.exchange(true, std::memory_order_seq_cst);
    return DispatchOutcome::ok(true);
  }

  bool per_account = name == "account_head" || name == "account_name_info" ||
                     name == "account_name_check" || name == "account_name_change";
  if (!per_account) return DispatchOutcome::declined();
  auto uuid = managed_account_uuid(args);
  if (!uuid) return DispatchOutcome::declined();

  if (name == "account_head") {
    auto head = account_head_data_url(env, *uuid);
    // A failed head is still an Ok outcome, with null as its value; the error text goes nowhere.
    return DispatchOutcome::ok(head ? std::move(*head) : Json(nullptr));
  }
  if (name == "account_name_info") return from_result(name_change_info(env, *uuid));
  if (name == "account_name_check") {
    return from_result(account_name_check(env, *uuid, arg_string(args, 1)));
  }
  // Only account_name_change can reach this line, since per_account admits just four names and the
  // other three return above.
  return from_result(account_name_change(env, *uuid, arg_string(args, 1)));
}

}  // namespace qvl
