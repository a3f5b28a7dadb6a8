#pragma once
/// A stand-in for the system browser: an executable named "xdg-open", first on PATH while the
/// object lives, that reads the sign-in address it is given and then makes the requests of a plan
/// on the loopback redirect listener, the way a real browser would, recording every reply.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounts_store_env.h"
#include "platform/json.h"
#include "test_support.h"

namespace qvl::test {

class FakeBrowser {
 public:
  FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  /// The requests each start makes, in order: a JSON array of steps. A step is an object with
  ///   "path": the request target ("/favicon.ico"), or "query": the target is "/?" + query;
  ///   "raw": the whole request text instead of a GET built from the target;
  ///   "host": "127.0.0.1" (the default) or "::1";
  ///   "half_close": true to end the sending side after the request.
  /// In texts, "{state}" and "{port}" stand for the values of the sign-in address and
  /// "{pad:N}" for N letters "x". Without a plan a start only records its address.
  void set_plan(const Json& steps);

  struct Reply {
    /// Everything the listener wrote back before closing.
    std::string response;
    /// Set when the exchange failed (the connection refused or reset).
    std::optional<std::string> error;
  };
  struct Run {
    std::vector<std::string> args;
    std::vector<Reply> replies;
  };

  /// Waits (up to a minute) until `count` starts have read their address.
  bool wait_started(size_t count) const;
  /// Waits (up to a minute) until `count` starts have made all their requests.
  bool wait_finished(size_t count) const;
  /// The finished starts, in no particular order.
  std::vector<Run> finished() const;
  /// The address given to each start so far.
  std::vector<std::string> addresses() const;

 private:
  size_t count_files(const std::string& prefix) const;
  std::vector<Json> read_files(const std::string& prefix) const;

  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path control_;
  std::optional<ScopedEnv> path_env_;
  std::optional<ScopedEnv> control_env_;
};

/// The value of one query parameter of an address, percent-decoded ("" when absent).
std::string query_parameter(const std::string& address, const std::string& name);

/// The parameter names of an address's query, in order.
std::vector<std::string> query_names(const std::string& address);

}  // namespace qvl::test
