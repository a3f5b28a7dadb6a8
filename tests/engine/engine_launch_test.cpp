/*
 * Tests how the engine child is started and how its port is learned. wait_for_port_line and
 * LineReader read from a python3 child that prints given bytes. launch_engine and
 * engine_thread_main run a script engine whose log records the port it actually bound. Launch and
 * Installed reset ENGINE_PORT before starting, and on destruction call holds_child(true) and reset
 * it again, so no port carries into the next test. Each launch is judged by the relay callback's
 * ports, the window's recorded navigations, the 'estado' payloads and the engine's own whoami
 * answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/bootstrap.h"
#include "engine/engine_call.h"
#include "engine/engine_interface.h"
#include "engine/engine_port.h"
#include "engine_port_testing.h"
#include "engine_test_app.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/url.h"
#include "sync_testing.h"
#include "test_support.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;
using test::EngineApp;

/// Hex of the bytes, for a child that prints exactly them.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // unsigned char keeps bytes above 0x7f, such as 0xff, from going negative before the shift and
  // the mask.
  for (unsigned char c : bytes) {
    // High nibble first, then low: the byte 0xa5 gives 'a' then '5', so each byte yields exactly
    // two lowercase digits.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

/// A child that writes `bytes` to its standard output and ends; its pipe in a line reader.
struct Printer {
  explicit Printer(std::string_view bytes) {
    // The bytes travel as hex in argv and are written through sys.stdout.buffer, so NULs, line
    // ends and invalid UTF-8 reach the pipe exactly as given.
    auto started =
        spawn({.program = "python3",
               .args = {"-c", "import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))",
                        hex(bytes)},
               .stdout_mode = Stdio::Pipe});
    EXPECT_TRUE(started) << started.error();
    child = std::move(*started);
    // reader is a std::optional only so it can be built here, after the child and its pipe exist.
    reader.emplace(child.take_stdout());
  }
  // Waiting here reaps the child when the test ends; its exit status is ignored.
  ~Printer() { (void)child.wait(); }
  Child child;
  std::optional<LineReader> reader;
};

// port is the exact text wait_for_port_line must return; the cases with no usable port line expect
// success with an empty string, not an error.
struct PortLineCase {
  std::string name;
  std::string output;
  std::string port;
};

class PortLine : public testing::TestWithParam<PortLineCase> {};

// The line is trimmed of whitespace at both ends, Unicode spaces included, then the exact
// case-sensitive prefix is cut; a space right after the '=' survives, so '= 5000' gives ' 5000'.
TEST_P(PortLine, GivesTheRestOfTheFirstPortLine) {
  Printer p(GetParam().output);
  auto port = wait_for_port_line(*p.reader);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(*port, GetParam().port);
}

// With 8191 'x's, the two UTF-8 bytes of 'é' sit at offsets 8191 and 8192, so a read stopping
// after 8192 bytes splits the character; 20000 'x's make one line longer than such a read.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortLine,
    testing::Values(
        PortLineCase{"Plain", "QUORVEL_PORT=5000\n", "5000"},
        PortLineCase{"LinesBefore", "hola\n\nQUORVEL_PORT es lo que sigue\nQUORVEL_PORT=5000\n",
                     "5000"},
        PortLineCase{"LeadingSpacesAndCrLf", "   QUORVEL_PORT=5000\r\n", "5000"},
        PortLineCase{"TabsAndUnicodeSpaces", "\t\u3000QUORVEL_PORT=5000\u00a0\n", "5000"},
        PortLineCase{"NoFinalLineFeed", "QUORVEL_PORT=5000", "5000"},
        PortLineCase{"NoPortLine", "arrancando\nlisto\n", ""}, PortLineCase{"NoOutput", "", ""},
        PortLineCase{"PrefixAlone", "QUORVEL_PORT=\n", ""},
        PortLineCase{"PrefixCutShort", "QUORVEL_PORT\n", ""},
        PortLineCase{"SpaceAfterEqualsStays", "QUORVEL_PORT= 5000\n", " 5000"},
        PortLineCase{"InnerSpacesStay", "QUORVEL_PORT=50 00 \n", "50 00"},
        PortLineCase{"NotANumberStays", "QUORVEL_PORT=abc\n", "abc"},
        PortLineCase{"OtherCaseIsNotThePrefix", "quorvel_port=5000\nQuorvel_Port=5001\n", ""},
        PortLineCase{"FirstPortLineWins", "QUORVEL_PORT=1\nQUORVEL_PORT=2\n", "1"},
        PortLineCase{"LongLineAcrossTheBuffer", std::string(20000, 'x') + "\nQUORVEL_PORT=9\n",
                     "9"},
        PortLineCase{"CharacterSplitByTheBuffer", std::string(8191, 'x') + "é\nQUORVEL_PORT=9\n",
                     "9"}),
    [](const auto& info) { return info.param.name; });

// Invalid UTF-8 on an earlier line fails the whole wait even though a valid port line follows it.
TEST(PortLineFailure, LineThatIsNotUtf8FailsWithTheReadersText) {
  Printer p("ruido \xff\nQUORVEL_PORT=5000\n");
  auto port = wait_for_port_line(*p.reader);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), ENGINE_OUTPUT_NOT_UTF8);
}

// read_line appends to line rather than replacing it and keeps the line end. It returns the bytes
// read: 5 for 'uno\r\n', then the rest 'dos' without a line feed, then 0 at the end of the stream.
TEST(LineReader, KeepsTheLineFeedAndCountsTheBytes) {
  Printer p("uno\r\ndos");
  std::string line;
  auto n = p.reader->read_line(line);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(line, "uno\r\n");
  n = p.reader->read_line(line);
  ASSERT_TRUE(n);
  EXPECT_EQ(line, "uno\r\ndos");
  n = p.reader->read_line(line);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

/// An interpreter for the stand-in engine: python3 with the engine's switches set.
fs::path standin_interpreter(const test::TempDir& dir, const std::vector<std::string>& env) {
  // A shell script named python that exports the log path and every env entry, then execs the real
  // python3 with the same arguments, so launch_engine can take it as the interpreter path.
  std::string script =
      "#!/bin/sh\nexport QUORVEL_STANDIN_LOG='" + (dir / "engine.log").string() + "'\n";
  // Each entry is pasted verbatim after export, so values holding JSON or spaces need their own
  // shell quoting, as the events test does.
  for (const auto& e : env) script += "export " + e + "\n";
  script += "exec python3 \"$@\"\n";
  auto path = dir / "python";
  test::write_file(path, script);
  // owner_all includes execute, which the script needs to be run as a program.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

/// One launch of the stand-in engine through `launch_engine`, with the relay only recorded.
struct Launch {
  explicit Launch(const std::vector<std::string>& env = {}) {
    // Clears any port left by an earlier test, so the value read later comes only from this
    // launch.
    reset_for_test(ENGINE_PORT);
    interpreter = standin_interpreter(dir, env);
    result = launch_engine(e.handle, e.window, interpreter.string(), test::standin_dir(),
                           [this](AppHandle, std::string port) {
                             std::lock_guard l(m);
                             relays.push_back(std::move(port));
                           });
  }
  ~Launch() {
    e.holds_child(true);
    reset_for_test(ENGINE_PORT);
  }
  std::vector<std::string> relay_ports() {
    std::lock_guard l(m);
    return relays;
  }
  fs::path log() const { return dir / "engine.log"; }
  /// The port the engine bound, from its own log.
  std::string bound_port() {
    // Waits for the engine's 'start' record and returns its port as decimal text, the value the
    // printed port line is compared with.
    auto start = test::wait_for_standin_record(
        log(), [](const Json& r) { return json_member(r, "kind") == "start"; });
    return std::to_string(json_member(start, "port").get<int>());
  }

  test::TempDir dir;
  fs::path interpreter;
  EngineApp e;
  Done result;
  std::mutex m;
  std::vector<std::string> relays;
};

std::string page_address(const std::string& port) {
  return "http://127.0.0.1:" + port + "/index.html?bridge=1&tauri=1";
}

TEST(LaunchEngine, StartsTheEngineAndTurnsTheWindowToItsPage) {
  Launch l;
  ASSERT_TRUE(l.result) << l.result.error();
  std::string port = l.bound_port();
  EXPECT_EQ(ENGINE_PORT.get(), port);
  EXPECT_EQ(l.relay_ports(), std::vector<std::string>{port});
  EXPECT_EQ(l.e.main->navigations(), std::vector<std::string>{page_address(port)});
  EXPECT_TRUE(l.e.holds_child());

  // whoami reports the engine's argv, working directory and environment, showing launcher.py was
  // run from standin_dir with --tauri and given these three variables.
  auto who = engine_api_call(port, "whoami", Json::array());
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ((*who)["argv"],
            Json::array({(test::standin_dir() / "launcher.py").string(), "--tauri"}));
  // Both sides are compared as resolved paths, so a relative or symlinked standin_dir still
  // matches.
  EXPECT_EQ(fs::path((*who)["cwd"].get<std::string>()), fs::canonical(test::standin_dir()));
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ((*who)["env"], Json({{"QUORVEL_TAURI_EXE", exe->string()},
                                 {"PYTHONIOENCODING", "utf-8"},
                                 {"QUORVEL_PARENT_PID", std::to_string(current_pid())}}));
}

struct LaunchCase {
  std::string name;
  std::vector<std::string> env;
  // Navigated: handshake and navigation succeed. Closed: the engine gives no usable port line.
  // BadAddress: a port is read but its page address fails to parse. NotUtf8: the output is
  // rejected as text.
  enum Outcome { Navigated, Closed, BadAddress, NotUtf8 } outcome;
};

class LaunchVariants : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchVariants, HandShake) {
  const auto& c = GetParam();
  Launch l(c.env);
  // The child is stored before the hand-shake, so the exit handler stops it whatever follows.
  EXPECT_TRUE(l.e.holds_child());
  // bound_port waits for a 'start' record, so it is read only in the outcomes where the engine is
  // expected to have bound.
  std::string port = c.outcome == LaunchCase::Navigated || c.outcome == LaunchCase::BadAddress
                         ? l.bound_port()
                         : "";
  switch (c.outcome) {
    case LaunchCase::Navigated:
      ASSERT_TRUE(l.result) << l.result.error();
      EXPECT_EQ(l.e.main->navigations(), std::vector<std::string>{page_address(port)});
      break;
    case LaunchCase::Closed:
      ASSERT_FALSE(l.result);
      EXPECT_EQ(l.result.error(), ENGINE_CLOSED_MESSAGE);
      // With no usable port line, no port is published, no relay starts and the window stays put.
      EXPECT_FALSE(ENGINE_PORT.get());
      EXPECT_TRUE(l.relay_ports().empty());
      EXPECT_TRUE(l.e.main->navigations().empty());
      break;
    case LaunchCase::BadAddress: {
      ASSERT_FALSE(l.result);
      // The port text is kept as printed: the relay starts with it, then the address fails.
      ASSERT_EQ(l.relay_ports().size(), 1u);
      std::string printed = l.relay_ports()[0];
      EXPECT_EQ(ENGINE_PORT.get(), printed);
      auto parsed = normalize_url(page_address(printed));
      ASSERT_FALSE(parsed);
      // The expected text is whatever normalize_url returns for the same address, so the test does
      // not fix its wording.
      EXPECT_EQ(l.result.error(), parsed.error());
      EXPECT_TRUE(l.e.main->navigations().empty());
      break;
    }
    case LaunchCase::NotUtf8:
      ASSERT_FALSE(l.result);
      EXPECT_EQ(l.result.error(), ENGINE_OUTPUT_NOT_UTF8);
      EXPECT_FALSE(ENGINE_PORT.get());
      break;
  }
}

// The switches shape what the engine prints. Padding and a missing final line feed still navigate.
// A missing line, an empty value or a lower-case prefix closes. A leading space or a non-number
// fails at the address.
INSTANTIATE_TEST_SUITE_P(
    StandIn, LaunchVariants,
    testing::Values(
        LaunchCase{"LinesBefore", {"QUORVEL_STANDIN_LINES_BEFORE=3"}, LaunchCase::Navigated},
        LaunchCase{"Padded", {"QUORVEL_STANDIN_PORT_LINE=padded"}, LaunchCase::Navigated},
        LaunchCase{"NoFinalLineFeed", {"QUORVEL_STANDIN_PORT_LINE=no_lf"}, LaunchCase::Navigated},
        LaunchCase{"NoPortLine", {"QUORVEL_STANDIN_PORT_LINE=none"}, LaunchCase::Closed},
        LaunchCase{"PrefixAlone", {"QUORVEL_STANDIN_PORT_LINE=empty"}, LaunchCase::Closed},
        LaunchCase{"OtherCase", {"QUORVEL_STANDIN_PORT_LINE=lower"}, LaunchCase::Closed},
        LaunchCase{"SpaceAfterEquals", {"QUORVEL_STANDIN_PORT_LINE=space"}, LaunchCase::BadAddress},
        LaunchCase{"NotANumber", {"QUORVEL_STANDIN_PORT_LINE=abc"}, LaunchCase::BadAddress},
        LaunchCase{"NotUtf8", {"QUORVEL_STANDIN_PORT_LINE=not_utf8"}, LaunchCase::NotUtf8}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchEngine, OutputAfterThePortLineIsDrainedSoTheEngineNeverBlocks) {
  // 64 MiB, a second port line among them: far more than a pipe holds.
  Launch l({"QUORVEL_STANDIN_FLOOD_MB=64"});
  ASSERT_TRUE(l.result) << l.result.error();
  // 'flood_done' with stdout still open shows the parent kept reading after the handshake. The
  // port staying the bound one shows the second port line was ignored.
  auto done = test::wait_for_standin_record(
      l.log(), [](const Json& r) { return json_member(r, "kind") == "flood_done"; });
  EXPECT_EQ(json_member(done, "megabytes"), 64);
  EXPECT_EQ(json_member(done, "stdout_closed"), false);
  EXPECT_EQ(ENGINE_PORT.get(), l.bound_port());
  auto echo = engine_api_call(l.bound_port(), "echo", Json::array({1}));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, Json::array({1}));
}

TEST(LaunchEngine, InterpreterThatCannotStart) {
  reset_for_test(ENGINE_PORT);
  test::TempDir dir;
  EngineApp e;
  auto missing = (dir / "no-python").string();
  // The expected error is spawn's own error on the same missing path, so the test fixes only
  // launch_engine's prefix.
  auto expected = spawn({.program = missing});
  ASSERT_FALSE(expected);
  auto result = launch_engine(e.handle, e.window, missing, test::standin_dir(),
                              [](AppHandle, std::string) { ADD_FAILURE() << "relay started"; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no se pudo abrir el launcher: " + expected.error());
  EXPECT_FALSE(e.holds_child());
}

TEST(LaunchEngine, BrokenEngineCellClosesTheChildWithoutStoppingIt) {
  reset_for_test(ENGINE_PORT);
  test::TempDir dir;
  EngineApp e;
  // With the cell holding the engine child broken, launch_engine returns that cell's error text
  // after the engine has already started, and no port is published.
  break_for_test(e.backend().engine_child);
  auto interpreter = standin_interpreter(dir, {});
  auto result = launch_engine(e.handle, e.window, interpreter.string(), test::standin_dir(),
                              [](AppHandle, std::string) { ADD_FAILURE() << "relay started"; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "bloqueo");
  EXPECT_FALSE(ENGINE_PORT.get());

  // The engine runs on: it answers on the port it bound, and leaves when asked to.
  auto start = test::wait_for_standin_record(
      dir / "engine.log", [](const Json& r) { return json_member(r, "kind") == "start"; });
  std::string port = std::to_string(json_member(start, "port").get<int>());
  // The engine outlives the failed launch, so the test reaches it on its bound port and ends it
  // itself with tauri_quit.
  auto echo = engine_api_call(port, "echo", Json::array({"sigue"}));
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, Json::array({"sigue"}));
  (void)engine_api_call(port, "tauri_quit", Json::array());
}

TEST(LaunchEngine, NavigationFailureIsTheFrameworksText) {
  reset_for_test(ENGINE_PORT);
  test::TempDir dir;
  EngineApp e;
  e.main->fail_with("navigate", "la vista web no acepta la dirección");
  auto interpreter = standin_interpreter(dir, {});
  std::vector<std::string> relays;
  auto result =
      launch_engine(e.handle, e.window, interpreter.string(), test::standin_dir(),
                    [&](AppHandle, std::string port) { relays.push_back(std::move(port)); });
  // The navigation error is passed through unchanged. The relay has already started once and
  // ENGINE_PORT is set, so the test clears the child and the port itself.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "la vista web no acepta la dirección");
  EXPECT_EQ(relays.size(), 1u);
  EXPECT_TRUE(ENGINE_PORT.get());
  EXPECT_TRUE(e.holds_child(true));
  reset_for_test(ENGINE_PORT);
}

TEST(LaunchEngine, EnginePageThatFailsToLoadTurnsTheWindowBackToTheSplashPage) {
  Launch l;
  ASSERT_TRUE(l.result) << l.result.error();
  std::string port = l.bound_port();
  const std::string error = "Could not connect to 127.0.0.1: Connection refused";
  // fail_load reports the page failure. The window then gets an 'estado' status with -2 and is
  // sent back to index.html.
  ASSERT_TRUE(l.e.main->fail_load(error));
  EXPECT_EQ(l.e.app->payloads("estado"),
            std::vector<Json>{Json::array({"No se pudo abrir: " + error, -2})});
  EXPECT_EQ(l.e.main->navigations(), (std::vector<std::string>{page_address(port), "index.html"}));
  // The way back is not watched: a failure there is the web view's own business.
  EXPECT_FALSE(l.e.main->fail_load(error));
}

TEST(LaunchEngine, TheRelayBringsTheEnginesEventsToThePages) {
  reset_for_test(ENGINE_PORT);
  test::TempDir dir;
  EngineApp e;
  auto interpreter = standin_interpreter(
      dir, {"QUORVEL_STANDIN_EVENTS='[1,{\"b\":2,\"a\":1}]'", "QUORVEL_STANDIN_EVENTS_HOLD=0.2"});
  // No relay callback is given, so launch_engine's own relay forwards each engine event as a 'qvl'
  // payload while the engine holds for 0.2 seconds.
  auto result = launch_engine(e.handle, e.window, interpreter.string(), test::standin_dir());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(e.app->wait_for("qvl", 2));
  auto events = e.app->payloads("qvl");
  EXPECT_EQ(events[0], 1);
  EXPECT_EQ(events[1], Json({{"a", 1}, {"b", 2}}));
  // The relay thread carries on asking the stopped engine, as it does in the program.
  EXPECT_TRUE(e.holds_child(true));
  reset_for_test(ENGINE_PORT);
}

/// An installation with the stand-in engine in the resource folder's "app", and a complete
/// engine folder (the system's python3 as "python.exe", ".motor" and the four group markers), so
/// that provisioning reuses it without the network.
struct Installed {
  Installed() {
    fs::create_directories(dir / "resources" / "app");
    fs::copy_file(test::standin_dir() / "launcher.py", dir / "resources" / "app" / "launcher.py");
    auto motor = dir / "data" / "motor";
    fs::create_directories(motor);
    // The system interpreter's full path is the first line of its output. It becomes
    // motor/python.exe through a symlink, so the engine folder looks complete.
    auto python =
        run_captured({.program = "python3", .args = {"-c", "import sys;print(sys.executable)"}});
    EXPECT_TRUE(python);
    std::string exe = python->out.substr(0, python->out.find('\n'));
    fs::create_symlink(exe, motor / "python.exe");
    test::write_file(motor / ".motor", "3.13.3");
    for (const char* marker : {".listo", ".musica", ".ritmo", ".portadas"})
      test::write_file(motor / marker, "listo");
    // Points the app's resource and data folders into the temp dir, where engine_thread_main finds
    // launcher.py and the engine folder.
    e.app->set_resource_dir(dir / "resources");
    e.app->set_local_data_dir(dir / "data");
  }
  ~Installed() {
    e.holds_child(true);
    reset_for_test(ENGINE_PORT);
  }
  test::TempDir dir;
  EngineApp e;
};

TEST(EngineThread, ReusedEngineOpensWithTheLastStatusAndTurnsTheWindow) {
  reset_for_test(ENGINE_PORT);
  Installed i;
  // Runs to completion on this thread. A reused engine folder yields a single status of 100 before
  // the window is turned.
  engine_thread_main(i.e.handle, i.e.window);
  auto port = ENGINE_PORT.get();
  ASSERT_TRUE(port);
  EXPECT_EQ(i.e.app->payloads("estado"), std::vector<Json>{Json::array({"Abriendo…", 100})});
  EXPECT_EQ(i.e.main->navigations(), std::vector<std::string>{page_address(*port)});
  EXPECT_TRUE(i.e.holds_child());
  auto who = engine_api_call(*port, "whoami", Json::array());
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ((*who)["argv"][0], (i.dir / "resources" / "app" / "launcher.py").string());
}

TEST(EngineThread, FailureShowsOnTheSplashPage) {
  reset_for_test(ENGINE_PORT);
  Installed i;
  // Without launcher.py, the only status names the missing app folder with -2; no child is started
  // and no navigation happens.
  fs::remove(i.dir / "resources" / "app" / "launcher.py");
  engine_thread_main(i.e.handle, i.e.window);
  EXPECT_EQ(
      i.e.app->payloads("estado"),
      std::vector<Json>{Json::array({"No se pudo abrir: faltan los archivos del launcher en " +
                                         (i.dir / "resources" / "app").string(),
                                     -2})});
  EXPECT_FALSE(i.e.holds_child());
  EXPECT_TRUE(i.e.main->navigations().empty());
}

TEST(EngineThread, EngineThatClosesAtOnceLeavesItsChildForTheExitHandler) {
  reset_for_test(ENGINE_PORT);
  Installed i;
  // A launcher that exits with 3 at once gives a second status carrying ENGINE_CLOSED_MESSAGE. The
  // exited child stays held for the exit handler, and no port is set.
  test::write_file(i.dir / "resources" / "app" / "launcher.py", "import sys\nsys.exit(3)\n");
  engine_thread_main(i.e.handle, i.e.window);
  auto statuses = i.e.app->payloads("estado");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1],
            Json::array({"No se pudo abrir: " + std::string(ENGINE_CLOSED_MESSAGE), -2}));
  EXPECT_TRUE(i.e.holds_child());
  EXPECT_FALSE(ENGINE_PORT.get());
}

}  // namespace
}  // namespace qvl
