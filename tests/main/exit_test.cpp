/*
 * Tests stop_engine, which takes the engine's child out of a lock-guarded cell, posts a quit
 * request when it is given a port, and waits on a clock before terminating the child. ManualClock
 * cases check that the wait ends exactly 5 seconds after the start while the engine is still
 * there. CountingClock runs in real time and counts pauses, so the quit case can show that the
 * wait ended early. A Python HTTP server plays the engine: it writes its port and each request it
 * receives into marker files that the tests read back. Each test keeps the pid before the Child
 * moves into the cell, so /proc can be checked afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "loopback_server.h"
#include "main/shell.h"
#include "manual_clock.h"
#include "sync_testing.h"
#include "test_support.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

/// The real clock, counting how often the exit handler paused.
class CountingClock : public Clock {
 public:
  // Delegates to the real clock so that the engine's real exit is seen; ManualClock would only
  // jump ahead.
  Instant now() override { return system_clock().now(); }
  double unix_seconds() override { return system_clock().unix_seconds(); }
  // Each call is one pause of stop_engine's wait; the quit test expects fewer than 50.
  void sleep(std::chrono::nanoseconds d) override {
    ++sleeps;
    system_clock().sleep(d);
  }
  // Read with load() by the test once stop_engine has returned.
  std::atomic<int> sleeps{0};
};

/// A stand-in engine: answers the quit request on a port it prints, then quits or carries on.
const char* kEngine = R"PY(
import http.server, os, sys, threading
mode, marker = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', 0))
        body = self.rfile.read(n).decode()
        open(marker, 'a').write(self.path + ' ' + body + ' ' + self.headers.get('Content-Type', '') + '\n')
        self.send_response(200); self.send_header('Content-Length', '2'); self.end_headers()
        self.wfile.write(b'{}'); self.wfile.flush()
        if mode == 'quit':
            open(marker + '.quit', 'w').write('bye')
            os._exit(0)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
open(marker + '.port', 'w').write(str(s.server_address[1]) + '\n')
s.serve_forever()
)PY";

// The pid is copied out because the Child is later moved into the cell.
struct Engine {
  Child child;
  std::string port;
  int pid;
};

/// Waits until `path` holds a whole line and gives it without its line feed; nothing when the
/// line did not come in time (a guard against a hang, not a measure).
std::optional<std::string> wait_for_line(const std::filesystem::path& path) {
  // Bounds the poll at 30 s of real time, checking every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::string text = test::read_file(path);
    // Only a line ending in a line feed counts, so a port the engine is still writing is not read.
    if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

/// The stand-in engine, once it has written its port; nothing when it did not start.
std::optional<Engine> start_engine(const test::TempDir& dir, const std::string& mode) {
  auto script = dir / "engine.py";
  test::write_file(script, kEngine);
  // The engine appends one "path body content-type" line per request here; the same name plus
  // ".port" and ".quit" gives its other marker files.
  auto marker = (dir / "requests").string();
  auto child = spawn({.program = "python3", .args = {script.string(), mode, marker}});
  if (!child) {
    ADD_FAILURE() << child.error();
    return std::nullopt;
  }
  // The server binds port 0, so the system picks a free port, and this waits until it is written.
  auto port = wait_for_line(marker + ".port");
  if (!port) {
    ADD_FAILURE() << "the engine wrote no port";
    (void)child->terminate(1);
    return std::nullopt;
  }
  // Taken before the move below, after which the Child no longer belongs to this scope.
  int pid = child->pid();
  return Engine{std::move(*child), *port, pid};
}

/// Whether the system still lists the process (a child not yet waited for counts).
bool alive(int pid) {
  // A child that has exited but not been waited for still has an entry, so false shows it was both
  // ended and waited for.
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// With an empty cell, stop_engine sends no request and never moves the clock off its start,
// Instant{}.
TEST(EngineStop, NoChildSendsNothingAndReturns) {
  httplib::Server s;
  std::atomic<int> requests{0};
  s.Post(".*", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  test::Loopback<> srv(s);
  BreakableMutex<std::optional<Child>> cell;
  ManualClock clock;
  // A live port is given, so a request would be counted if one were sent.
  stop_engine(cell, std::to_string(srv.port()), clock);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(clock.now(), Clock::Instant{});
}

// With no port, no request is sent; the sleeping child is terminated once the clock reaches 5 s,
// and the cell is left empty.
TEST(EngineStop, EngineBeforeItsPortIsTerminatedAtTheFirstCheckAfterTheGrace) {
  auto child = spawn({.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(child);
  int pid = child->pid();
  BreakableMutex<std::optional<Child>> cell(std::move(*child));
  ManualClock clock;
  stop_engine(cell, std::nullopt, clock);
  EXPECT_EQ(clock.now() - Clock::Instant{}, 5s);
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(cell.lock()->has_value());
}

// In quit mode the engine exits after answering, so the wait must end well before the grace time
// and no terminate is needed.
TEST(EngineStop, EngineThatQuitsWhenAskedIsNotTerminated) {
  test::TempDir dir;
  auto started = start_engine(dir, "quit");
  ASSERT_TRUE(started);
  Engine& e = *started;
  BreakableMutex<std::optional<Child>> cell(std::move(e.child));
  CountingClock clock;
  stop_engine(cell, e.port, clock);
  // The request goes to this path with the body [] and a JSON content type.
  EXPECT_EQ(test::read_file(dir / "requests"), "/api/tauri_quit [] application/json\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "requests.quit"));
  EXPECT_LT(clock.sleeps.load(), 50) << "the wait ran into the grace time";
  EXPECT_FALSE(alive(e.pid));
}

// In ignore mode the engine answers but keeps serving, so only the terminate after 5 s ends it.
TEST(EngineStop, EngineThatIgnoresTheRequestIsTerminatedAfterTheGrace) {
  test::TempDir dir;
  auto started = start_engine(dir, "ignore");
  ASSERT_TRUE(started);
  Engine& e = *started;
  BreakableMutex<std::optional<Child>> cell(std::move(e.child));
  ManualClock clock;
  stop_engine(cell, e.port, clock);
  EXPECT_EQ(test::read_file(dir / "requests"), "/api/tauri_quit [] application/json\n");
  EXPECT_EQ(clock.now() - Clock::Instant{}, 5s);
  EXPECT_FALSE(alive(e.pid));
}

// A refused connection ends the request at once, and the manual clock still reads exactly 5 s at
// the terminate.
TEST(EngineStop, RefusedConnectionStartsTheGraceAtOnce) {
  // A port nobody listens on: take one from the system and close it again.
  int port;
  {
    httplib::Server s;
    test::Loopback<> srv(s);
    port = srv.port();
  }
  auto child = spawn({.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(child);
  int pid = child->pid();
  BreakableMutex<std::optional<Child>> cell(std::move(*child));
  ManualClock clock;
  stop_engine(cell, std::to_string(port), clock);
  EXPECT_EQ(clock.now() - Clock::Instant{}, 5s);
  EXPECT_FALSE(alive(pid));
}

// With its lock broken, stop_engine leaves the child running; the test then terminates the child
// itself.
TEST(EngineStop, BrokenLockDoesNothing) {
  auto child = spawn({.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(child);
  int pid = child->pid();
  BreakableMutex<std::optional<Child>> cell(std::move(*child));
  break_for_test(cell);
  ManualClock clock;
  // No port is given, so only the cell decides whether anything happens.
  stop_engine(cell, std::nullopt, clock);
  EXPECT_TRUE(alive(pid));
  (void)cell.lock()->value().terminate(1);
}

}  // namespace
}  // namespace qvl
