/*
 * Sets up a fake browser for tests. The constructor writes a Python script as xdg-open into a
 * temporary bin folder, puts that folder first on PATH and points QVL_FAKE_BROWSER_DIR at a
 * control folder. When the program opens an address, the script publishes started-<pid>, reads
 * plan.json, sends one HTTP request per step to the port of the address's redirect_uri, and
 * publishes finished-<pid> with the replies. The C++ side only polls the control folder, so
 * set_plan must come before the launch. The query helpers pick parameters out of the recorded
 * addresses.
 */
#include "fake_browser.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/text.h"

namespace qvl::test {
namespace fs = std::filesystem;
namespace {

// publish writes a .tmp file and renames it, so readers never see half a file. fill replaces
// {state}, {port} and {pad:N}, e.g. {pad:3} becomes xxx. A step sends raw text or a GET; a host
// containing a colon uses IPv6; half_close ends the sending side early. Errors are kept with
// whatever bytes arrived.
constexpr const char* FAKE_BROWSER_SCRIPT = R"PY(#!/usr/bin/env python3
import json, os, re, socket, sys, urllib.parse

control = os.environ["QVL_FAKE_BROWSER_DIR"]
args = sys.argv[1:]
me = str(os.getpid())

def publish(name, value):
    tmp = os.path.join(control, name + ".tmp")
    with open(tmp, "w") as f:
        json.dump(value, f)
    os.replace(tmp, os.path.join(control, name))

publish("started-" + me, {"args": args})
try:
    with open(os.path.join(control, "plan.json")) as f:
        plan = json.load(f)
except FileNotFoundError:
    plan = []

address = args[-1] if args else ""
query = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)
state = query.get("state", [""])[0]
port = urllib.parse.urlsplit(query.get("redirect_uri", ["http://localhost:0"])[0]).port or 0

def fill(text):
    text = text.replace("{state}", state).replace("{port}", str(port))
    return re.sub(r"\{pad:(\d+)\}", lambda m: "x" * int(m.group(1)), text)

replies = []
for step in plan:
    host = step.get("host", "127.0.0.1")
    if "raw" in step:
        request = fill(step["raw"])
    else:
        target = fill(step["path"] if "path" in step else "/?" + step.get("query", ""))
        request = ("GET " + target + " HTTP/1.1\r\nHost: localhost:" + str(port) +
                   "\r\nAccept: text/html\r\nConnection: close\r\n\r\n")
    data = b""
    reply = {}
    try:
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.settimeout(60)
            s.connect((host, port))
            s.sendall(request.encode("utf-8"))
            if step.get("half_close"):
                s.shutdown(socket.SHUT_WR)
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError as e:
        reply["error"] = str(e)
    reply["response"] = data.decode("utf-8", "replace")
    replies.append(reply)

publish("finished-" + me, {"args": args, "replies": replies})
)PY";

// Polls every 5 ms and returns false once a minute has passed without done() turning true.
bool wait_until(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// %XY is decoded only when both digits are hex, so "a%2Fb" becomes "a/b" while "%zz" and a
// trailing "%4" stay as they are. A plus sign is not turned into a space.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on & after the first ?. A piece without = gets an empty value, and empty pieces are kept,
// e.g. "x?a=1&&b" gives (a,1), ("",""), (b,""). Values stay encoded.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& address) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t mark = address.find('?');
  if (mark == std::string::npos) return pairs;
  std::string rest = address.substr(mark + 1);
  size_t start = 0;
  for (;;) {
    size_t amp = rest.find('&', start);
    // With amp at npos the count is npos, which takes the rest of the text.
    std::string piece = rest.substr(start, amp == std::string::npos ? amp : amp - start);
    size_t eq = piece.find('=');
    pairs.emplace_back(piece.substr(0, eq), eq == std::string::npos ? "" : piece.substr(eq + 1));
    if (amp == std::string::npos) return pairs;
    start = amp + 1;
  }
}

}  // namespace

FakeBrowser::FakeBrowser() : bin_(dir_ / "bin"), control_(dir_ / "control") {
  fs::create_directories(bin_);
  fs::create_directories(control_);
  write_file(bin_ / "xdg-open", FAKE_BROWSER_SCRIPT);
  // The script is started by name through PATH and its shebang line, so it must be executable.
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Both ScopedEnv members restore PATH and the control variable when the FakeBrowser is
  // destroyed. The colon separator and the fallback folders are POSIX conventions.
  path_env_.emplace("PATH", bin_.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  control_env_.emplace("QVL_FAKE_BROWSER_DIR", control_.string());
}

void FakeBrowser::set_plan(const Json& steps) {
  write_file(control_ / "plan.json", write_json_compact(steps));
}

size_t FakeBrowser::count_files(const std::string& prefix) const {
  size_t count = 0;
  std::error_code ec;
  // The error_code overload makes a missing folder count as zero instead of throwing; files still
  // ending in .tmp are only being written.
  for (const auto& e : fs::directory_iterator(control_, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with(".tmp")) ++count;
  }
  return count;
}

std::vector<Json> FakeBrowser::read_files(const std::string& prefix) const {
  std::vector<Json> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(control_, ec)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(prefix) || name.ends_with(".tmp")) continue;
    // A file that fails to parse is skipped rather than failing the read.
    if (auto value = parse_json(read_file(e.path()))) out.push_back(*value);
  }
  return out;
}

bool FakeBrowser::wait_started(size_t count) const {
  return wait_until([&] { return count_files("started-") >= count; });
}

bool FakeBrowser::wait_finished(size_t count) const {
  return wait_until([&] { return count_files("finished-") >= count; });
}

// directory_iterator gives no defined order, so runs are not in launch order.
std::vector<FakeBrowser::Run> FakeBrowser::finished() const {
  std::vector<Run> runs;
  for (const Json& value : read_files("finished-")) {
    Run run;
    for (const auto& a : value["args"]) run.args.push_back(a.get<std::string>());
    for (const auto& r : value["replies"]) {
      Reply reply{r["response"].get<std::string>(), std::nullopt};
      if (r.contains("error")) reply.error = r["error"].get<std::string>();
      run.replies.push_back(std::move(reply));
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

std::vector<std::string> FakeBrowser::addresses() const {
  std::vector<std::string> out;
  for (const Json& value : read_files("started-")) {
    // The address is the last argument, as the script also assumes. Runs started without arguments
    // are skipped.
    if (!value["args"].empty()) out.push_back(value["args"].back().get<std::string>());
  }
  return out;
}

// Decodes the first matching key. An absent name and an empty value both give "".
std::string query_parameter(const std::string& address, const std::string& name) {
  for (const auto& [key, value] : query_pairs(address)) {
    if (key == name) return percent_decode(value);
  }
  return "";
}

std::vector<std::string> query_names(const std::string& address) {
  std::vector<std::string> names;
  // Every key in order, duplicates included, without decoding.
  for (const auto& [key, value] : query_pairs(address)) names.push_back(key);
  return names;
}

}  // namespace qvl::test
