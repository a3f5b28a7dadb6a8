// The stand-in engine as a native program, for the Windows build's tests: a Linux python3
// cannot be a piped child of a Windows program. It speaks the same protocol as launcher.py
// beside it, with the switches the launch, api and relay tests use:
//
//   QUORVEL_STANDIN_LOG, QUORVEL_STANDIN_PORT_LINE (plain, none, padded, no_lf, empty, space,
//   abc, lower, not_utf8), QUORVEL_STANDIN_LINES_BEFORE, QUORVEL_STANDIN_EVENTS,
//   QUORVEL_STANDIN_EVENTS_HOLD, QUORVEL_STANDIN_SLOW, QUORVEL_STANDIN_IGNORE_QUIT,
//   QUORVEL_STANDIN_REFUSE
//
// and the functions echo, fail, error_value, raw, slow, emit, emit_many, select_account,
// selected, whoami and tauri_quit. Given "-c" it answers as an interpreter's probe would: it
// prints QUORVEL_STANDIN_PROBE and ends. Arguments: whatever the shell passes (the engine script's
// path and "--tauri"), recorded as given.
#include <httplib.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;

// Two passes of WideCharToMultiByte: the first, with no buffer, returns the byte count, and the
// second fills a string of exactly that size. Empty input returns early because a zero-length call
// reports 0.
std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Mirror of utf8: the first call sizes the wide buffer, the second converts into it.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

/// A switch of the environment, read with the wide API; `fallback` when unset.
Json env_value(const std::string& name) {
  std::wstring w = wide(name);
  // With no buffer the call returns the size needed including the terminator, or 0 when the
  // variable is unset. The second call returns the length without the terminator, which the resize
  // trims to. An unset variable gives a null Json and a set one gives a string, so callers can
  // tell unset from empty.
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return nullptr;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(n);
  return utf8(value);
}

// Prefixes QUORVEL_STANDIN_ to the name. Only an unset variable yields `fallback`; a variable set
// to nothing yields "".
std::string env(const std::string& name, const std::string& fallback = "") {
  Json v = env_value("QUORVEL_STANDIN_" + name);
  return v.is_string() ? v.get<std::string>() : fallback;
}

// Guards the log file, so appends from concurrent handlers and the whole-file read in /log never
// interleave.
std::mutex log_m;
std::string log_path;

// Without QUORVEL_STANDIN_LOG nothing is written. Each call reopens the file in append mode and
// writes one JSON object per line. The path's UTF-8 bytes go through u8string so non-ASCII folders
// open correctly. The replace handler turns invalid UTF-8, such as a raw request body, into U+FFFD
// rather than throwing.
void record(Json entry) {
  if (log_path.empty()) return;
  if (!entry.contains("time"))
    entry["time"] =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard l(log_m);
  std::ofstream out(std::filesystem::path(std::u8string(log_path.begin(), log_path.end())),
                    std::ios::app | std::ios::binary);
  out << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Guards both the event queue and `selected`.
std::mutex events_m;
std::condition_variable events_cv;
std::vector<Json> events;
Json selected = nullptr;

// Appends and wakes any /events request waiting in take_events.
void queue_events(const std::vector<Json>& items) {
  std::lock_guard l(events_m);
  events.insert(events.end(), items.begin(), items.end());
  events_cv.notify_all();
}

// Long poll. It waits up to `hold_seconds` for the queue to hold something, then hands over
// everything queued and empties it. A timeout returns an empty array. With the default hold of 20,
// a poll made before any emit answers [] after 20 s.
Json take_events(double hold_seconds) {
  std::unique_lock l(events_m);
  events_cv.wait_for(l, std::chrono::duration<double>(hold_seconds),
                     [] { return !events.empty(); });
  Json out = Json::array();
  for (auto& e : events) out.push_back(std::move(e));
  events.clear();
  return out;
}

// Writes the bytes unchanged through the Win32 handle, bypassing the C runtime's buffering and
// text translation, so "\r\n", a missing newline or a stray 0xff reach the pipe exactly. After the
// handle is set to null, output is dropped.
void write_out(const std::string& bytes) {
  DWORD written = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE)
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

Json arguments() {
  Json args = Json::array();
  int count = 0;
  // Parses the raw command line as Windows does, so quoted paths with spaces arrive as single
  // arguments. The array is freed with LocalFree.
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // argv[0] is this program, standing in for the interpreter: the engine's own argv starts
    // with the script, as Python's sys.argv does.
    for (int i = 1; i < count; ++i) args.push_back(utf8(argv[i]));
    LocalFree(argv);
  }
  return args;
}

std::string cwd() {
  // u8string keeps the directory in UTF-8 whatever the console code page.
  auto p = std::filesystem::current_path().u8string();
  return std::string(p.begin(), p.end());
}

const char* PAGE = R"(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Quorvel (motor de prueba)</title></head>
<body><p>motor de prueba</p></body></html>
)";

}  // namespace

// Order matters: the probe check, then the settings, then the startup events, routes, binding, the
// start record, the port line and finally serving. The port is bound before it is printed, so the
// parent can connect as soon as it reads the line.
int main() {
  // Asked as an interpreter ("-c <code>"): prints QUORVEL_STANDIN_PROBE's bytes, as the system
  // interpreter prints its path for the probe.
  for (const Json& a : arguments())
    if (a == "-c") {
      // Nothing is appended. An unset PROBE prints no bytes at all.
      write_out(env("PROBE"));
      return 0;
    }
  log_path = env("LOG");
  // Seconds an /events poll may wait; the default is 20.
  const double hold = std::stod(env("EVENTS_HOLD", "20"));
  // Seconds /api/slow sleeps when not given a number; the default is 1.
  const double slow_default = std::stod(env("SLOW", "1"));
  if (auto queued = env("EVENTS"); !queued.empty()) {
    // Parsed without exceptions. Anything but a JSON array is ignored, and each element becomes
    // one startup event.
    Json parsed = Json::parse(queued, nullptr, false);
    if (parsed.is_array()) queue_events(parsed.get<std::vector<Json>>());
  }

  httplib::Server server;
  // Header names are lower-cased so the log's keys do not depend on the client's spelling. When a
  // header repeats, the last one iterated wins. content_type is null when absent. The target,
  // which includes the query string, is preferred over the bare path.
  auto record_request = [](const httplib::Request& req) {
    Json headers = Json::object();
    for (const auto& [k, v] : req.headers) {
      std::string key = k;
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[key] = v;
    }
    Json ct = req.has_header("Content-Type") ? Json(req.get_header_value("Content-Type")) : Json();
    std::string path = req.target.empty() ? req.path : req.target;
    record({{"kind", "request"},
            {"method", req.method},
            {"path", path},
            {"content_type", ct},
            {"headers", headers},
            {"body", req.body}});
  };
  auto answer_json = [](httplib::Response& res, const Json& value) {
    // The replace handler keeps non-UTF-8 strings from throwing inside a handler.
    res.set_content(value.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  };

  server.Get("/index.html", [&](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    res.set_content(PAGE, "text/html; charset=utf-8");
  });
  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    answer_json(res, take_events(hold));
  });
  server.Post("/report", [&](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    Json report = Json::parse(req.body, nullptr, false);
    // A body that is not JSON is still logged, as a bad_report holding the raw text, and the
    // answer is result true either way.
    if (report.is_discarded()) report = {{"kind", "bad_report"}, {"data", req.body}};
    record({{"kind", "report"}, {"report", report}});
    answer_json(res, {{"result", true}});
  });
  server.Post(R"(/api/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
    record_request(req);
    // The regex capture is everything after /api/, so "/api/echo" gives "echo".
    std::string name = req.matches[1];
    Json args = Json::parse(req.body, nullptr, false);
    if (!args.is_array()) return answer_json(res, {{"error", "los argumentos no son una lista"}});
    // A null first argument stands in when the list is empty, so the branches below can test its
    // type.
    Json first = args.empty() ? Json() : args[0];
    if (name == "echo") {
      answer_json(res, {{"result", args}});
    } else if (name == "fail") {
      // A string first argument becomes the message. Anything else, or no argument, gives "falló".
      answer_json(res, {{"error", first.is_string() ? first : Json("falló")}});
    } else if (name == "error_value") {
      // The first argument is passed back as it is, so a non-string, or null when there are no
      // arguments, lands in "error".
      answer_json(res, {{"error", first}});
    } else if (name == "raw") {
      // A second argument sets the status code. The first is sent verbatim even when it is not
      // JSON, though it is labelled application/json.
      res.status = args.size() > 1 ? args[1].get<int>() : 200;
      res.set_content(first.is_string() ? first.get<std::string>() : "", "application/json");
    } else if (name == "slow") {
      double s = first.is_number() ? first.get<double>() : slow_default;
      // Blocks this handler's thread only; other requests are still served.
      std::this_thread::sleep_for(std::chrono::duration<double>(s));
      answer_json(res, {{"result", "slow"}});
    } else if (name == "emit") {
      // Each argument becomes its own event, and the answer is how many were queued.
      queue_events(args.get<std::vector<Json>>());
      answer_json(res, {{"result", args.size()}});
    } else if (name == "emit_many") {
      int n = first.is_number() ? first.get<int>() : 0;
      std::vector<Json> items;
      // Queues the integers 0 to n-1, e.g. [3] queues 0, 1, 2. A zero or negative n queues nothing
      // but still answers n.
      for (int i = 0; i < n; ++i) items.push_back(i);
      queue_events(items);
      answer_json(res, {{"result", n}});
    } else if (name == "select_account") {
      {
        std::lock_guard l(events_m);
        selected = first;
      }
      answer_json(res, {{"result", true}});
    } else if (name == "selected") {
      std::lock_guard l(events_m);
      answer_json(res, {{"result", selected}});
    } else if (name == "whoami") {
      Json who_env = Json::object();
      for (const char* k : {"QUORVEL_TAURI_EXE", "PYTHONIOENCODING", "QUORVEL_PARENT_PID"})
        who_env[k] = env_value(k);
      answer_json(res, {{"result", {{"argv", arguments()}, {"cwd", cwd()}, {"env", who_env}}}});
    } else if (name == "tauri_quit") {
      // The answer is set before the exit thread starts, and the thread waits 100 ms so the
      // response can leave before ExitProcess ends the process without stopping the server. With
      // IGNORE_QUIT=1 the engine answers but keeps running.
      answer_json(res, {{"result", true}});
      if (env("IGNORE_QUIT") != "1") {
        record({{"kind", "exit"}});
        // After the answer has gone out.
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          std::fflush(nullptr);
          ExitProcess(0);
        }).detach();
      }
    } else {
      answer_json(res, {{"error", "función desconocida: " + name}});
    }
  });
  server.Get("/log", [&](const httplib::Request& req, httplib::Response& res) {
    // Logged before the file is read, so this request appears in its own answer.
    record_request(req);
    Json all = Json::array();
    // Holding log_m means no half-written line is read.
    std::lock_guard l(log_m);
    std::ifstream in(std::filesystem::path(std::u8string(log_path.begin(), log_path.end())));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) all.push_back(Json::parse(line, nullptr, false));
    answer_json(res, all);
  });

  // The OS picks a free port on the loopback interface; -1 means binding failed.
  int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) return 1;
  record({{"kind", "start"},
          {"port", port},
          {"pid", GetCurrentProcessId()},
          {"argv", arguments()},
          {"cwd", cwd()}});

  // LINES_BEFORE lines of noise come before the port line, for tests of a reader that must skip
  // them.
  for (int i = 0, n = std::stoi(env("LINES_BEFORE", "0")); i < n; ++i)
    write_out("línea " + std::to_string(i) + " antes del puerto\n");
  const std::string p = std::to_string(port);
  const std::string mode = env("PORT_LINE", "plain");
  // "none" ends the process after the start record without ever printing a port.
  if (mode == "none") return 0;
  if (mode == "plain")
    write_out("QUORVEL_PORT=" + p + "\n");
  else if (mode == "padded")
    write_out("   QUORVEL_PORT=" + p + "\r\n");
  else if (mode == "no_lf")
    write_out("QUORVEL_PORT=" + p);
  else if (mode == "empty")
    write_out("QUORVEL_PORT=\n");
  else if (mode == "space")
    write_out("QUORVEL_PORT= " + p + "\n");
  else if (mode == "abc")
    write_out("QUORVEL_PORT=abc\n");
  else if (mode == "lower")
    write_out("quorvel_port=" + p + "\n");
  else if (mode == "not_utf8")
    write_out("ruido \xff\nQUORVEL_PORT=" + p + "\n");
  // REFUSE=1 prints the port and then exits, so nothing is listening there.
  if (env("REFUSE") == "1") return 0;
  if (mode == "no_lf" || mode == "lower") {
    // The C library's descriptor 1 owns the handle: closing it closes the pipe's write end.
    std::fflush(stdout);
    // After the close, the stdout pipe is at end-of-stream, so the reader gets EOF straight after
    // the port text.
    _close(1);
    // write_out sees the null handle and drops any later output.
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  }
  // Blocks serving requests until tauri_quit or an outside kill ends the process.
  server.listen_after_bind();
  return 0;
}
