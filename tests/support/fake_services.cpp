/*
 * Serves scripted HTTPS replies on a loopback port and records every request it gets. The
 * constructor gives each of the five sign-in paths a succeeding default reply and routes every
 * method and path to handle. Under one mutex, handle records the request and picks a reply: a PKCE
 * refusal first, else the path's queue, else its default, else 404. Tests script replies with push
 * and set_default, and read the record from their own thread while the server thread writes it.
 */
#include "fake_services.h"

#include <algorithm>
#include <cctype>

#include "platform/crypto.h"
#include "platform/text.h"
#include "test_support.h"

namespace qvl::test {
namespace {

// The lengths are compared first, so std::equal never reads past b. Characters go through unsigned
// char because std::tolower on a negative char is undefined.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Decodes one form name or value: "+" becomes a space, and "%" followed by two hex digits becomes
// that byte. Any other "%" is kept as it is, so "a+b%zz" gives "a b%zz".
std::string form_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Both digits were checked to exist (i + 2 < size), so a trailing "%4" is copied literally;
      // the two extra characters are skipped so decoding resumes after the escape.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Json default_token_reply() {
  return Json{{"access_token", fake::MS_ACCESS_TOKEN},
              {"expires_in", 3600},
              {"refresh_token", fake::MS_REFRESH_TOKEN},
              {"scope", "XboxLive.signin offline_access"},
              {"token_type", "bearer"}};
}

// Both Xbox steps share this shape and differ only in Token; the user hash is fake::USER_HASH in
// each.
Json xbox_reply(std::string_view token) {
  return Json{{"DisplayClaims", {{"xui", Json::array({{{"uhs", fake::USER_HASH}}})}}},
              {"IssueInstant", "2024-01-01T00:00:00.0000000Z"},
              {"NotAfter", "2024-01-02T00:00:00.0000000Z"},
              {"Token", token}};
}

Json default_login_reply() {
  return Json{{"access_token", fake::MC_TOKEN},
              {"expires_in", fake::MC_EXPIRES_IN},
              {"token_type", "Bearer"},
              {"username", "00000000-0000-0000-0000-000000000000"}};
}

Json default_profile_reply() {
  return Json{{"capes", Json::array()},
              {"id", fake::PROFILE_ID},
              {"name", fake::PROFILE_NAME},
              {"skins", Json::array()}};
}

}  // namespace

FakeReply FakeReply::json(int status, const Json& body) {
  return FakeReply{status, write_json_compact(body), "application/json"};
}

FakeReply FakeReply::text(int status, std::string body, std::string content_type) {
  return FakeReply{status, std::move(body), std::move(content_type)};
}

FakeReply FakeReply::bytes(std::string body, std::string content_type) {
  return FakeReply{200, std::move(body), std::move(content_type)};
}

// Splits on "&", then at the first "=" of each piece, and decodes both sides; a piece without "="
// gets an empty value. "a&b=1=2" gives ("a",""), ("b","1=2"). Empty text gives no pairs, while
// "x=1&" also yields a ("","") pair.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (text.empty()) return pairs;
  size_t start = 0;
  for (;;) {
    size_t amp = text.find('&', start);
    std::string_view piece =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(form_decode(piece), "");
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form() const {
  return parse_form(body);
}

// Parses the whole body again on each call and returns the first pair whose name matches exactly,
// case included.
std::optional<std::string> RecordedRequest::form_value(std::string_view name) const {
  for (const auto& [key, value] : form()) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Json RecordedRequest::json() const {
  auto parsed = parse_json(body);
  return parsed ? std::move(*parsed) : Json();
}

// The certificate and the key both come from the same choice, so the pair always matches.
FakeServices::FakeServices(Certificate certificate)
    : server_(certificate == Certificate::Trusted ? test_tls().server_cert.c_str()
                                                  : test_tls().untrusted_cert.c_str(),
              certificate == Certificate::Trusted ? test_tls().server_key.c_str()
                                                  : test_tls().untrusted_key.c_str()) {
  set_default(fake::TOKEN_PATH, FakeReply::json(200, default_token_reply()));
  set_default(fake::USER_AUTH_PATH, FakeReply::json(200, xbox_reply(fake::USER_TOKEN)));
  set_default(fake::XSTS_PATH, FakeReply::json(200, xbox_reply(fake::XSTS_TOKEN)));
  set_default(fake::LOGIN_PATH, FakeReply::json(200, default_login_reply()));
  set_default(fake::PROFILE_PATH, FakeReply::json(200, default_profile_reply()));

  // One handler takes every method and path (".*"), so httplib does no routing and the scripts_
  // map decides. A path with no script reaches next_reply and gets 404.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Patch(".*", handler);
  // Created last: Loopback binds the port and starts the serving thread, which may call handle at
  // once, so the routes and default scripts must already be in place.
  loopback_ = std::make_unique<Loopback<httplib::SSLServer>>(server_);
}

FakeServices::~FakeServices() {
  // Stops and joins the serving thread before server_, the mutex and the scripts are destroyed, so
  // no handler can run on destroyed members.
  loopback_.reset();
}

Settings FakeServices::settings() const {
  Settings s = Settings::build();
  s.client_id = std::string(fake::CLIENT_ID);
  s.microsoft_login_base = url();
  s.xbox_user_auth_base = url();
  s.xsts_base = url();
  s.minecraft_services_base = url();
  s.python_download_base = url();
  s.pip_bootstrap_base = url();
  s.ca_file = test_tls().ca_file;
  return s;
}

std::string FakeServices::url(std::string_view path) const {
  return loopback_->url(std::string(path));
}

int FakeServices::port() const {
  return loopback_->port();
}

// operator[] creates the script on first use. The std::less<> comparator lets find take a
// string_view, but inserting still needs a std::string key.
void FakeServices::push(std::string_view path, FakeReply reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_[std::string(path)].queue.push_back(std::move(reply));
}

void FakeServices::set_default(std::string_view path, FakeReply reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_[std::string(path)].fallback = std::move(reply);
}

// Erasing the whole script, rather than emptying it, sends later requests to next_reply's 404
// branch.
void FakeServices::clear(std::string_view path) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = scripts_.find(path);
  if (it != scripts_.end()) scripts_.erase(it);
}

void FakeServices::expect_pkce(std::string challenge) {
  std::lock_guard<std::mutex> hold(mutex_);
  pkce_challenge_ = std::move(challenge);
}

void FakeServices::clear_pkce() {
  std::lock_guard<std::mutex> hold(mutex_);
  pkce_challenge_.reset();
}

std::vector<RecordedRequest> FakeServices::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeServices::requests_to(std::string_view path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t FakeServices::count(std::string_view path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [&](const RecordedRequest& r) { return r.path == path; });
}

void FakeServices::clear_requests() {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.clear();
}

// The predicate is checked before waiting and after each notify from handle, under the same mutex.
// It counts everything in requests_, so requests made before the call count toward n unless
// clear_requests ran.
bool FakeServices::wait_for_requests(std::string_view path, size_t n,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return arrived_.wait_for(hold, limit, [&] {
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const auto& r) { return r.path == path; })) >= n;
  });
}

// The caller holds mutex_. A queued reply is used once; the fallback is copied, so it answers any
// number of times. For example, push A, push B and default D give A, B, D, D and so on.
FakeReply FakeServices::next_reply(const std::string& path) {
  auto it = scripts_.find(path);
  if (it == scripts_.end()) return FakeReply::text(404, "");
  Script& script = it->second;
  if (!script.queue.empty()) {
    FakeReply reply = std::move(script.queue.front());
    script.queue.pop_front();
    return reply;
  }
  if (script.fallback) return *script.fallback;
  return FakeReply::text(404, "");
}

// The caller holds mutex_. Only authorization-code exchanges on the token path are checked, so a
// refresh_token grant passes. A missing code_verifier is refused the same way as a wrong one.
std::optional<FakeReply> FakeServices::pkce_refusal(const RecordedRequest& request) const {
  if (!pkce_challenge_ || request.path != fake::TOKEN_PATH) return std::nullopt;
  if (request.form_value("grant_type") != "authorization_code") return std::nullopt;
  auto verifier = request.form_value("code_verifier");
  if (verifier && base64url_nopad(sha256(*verifier)) == *pkce_challenge_) return std::nullopt;
  return FakeReply::json(
      400, Json{{"error", "invalid_grant"},
                {"error_description", "The code_verifier does not match the code_challenge."}});
}

void FakeServices::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  record.params = {req.params.begin(), req.params.end()};
  for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
  record.body = req.body;

  FakeReply reply;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto refusal = pkce_refusal(record);
    // The refusal is chosen before next_reply runs, so a refused exchange does not use up a reply
    // queued for the token path.
    reply = refusal ? std::move(*refusal) : next_reply(record.path);
    // The request is recorded under the same lock as the reply choice, so the order of requests_
    // matches the order in which replies were taken.
    requests_.push_back(std::move(record));
  }
  arrived_.notify_all();
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace qvl::test
