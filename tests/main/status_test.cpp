/*
 * Tests the process-wide status cell. set_status stores a text and a number and emits an "estado"
 * event carrying them as a compact JSON pair, which RecordingCore records. The "estado_actual"
 * command reads the pair back through invoke_handler and a CapturingResponder. Once the cell's
 * lock is broken, the event still goes out, but the query answers ["",0].
 */
#include "main/status.h"
#include "main/command_handler.h"
#include "sync_testing.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qvl {
namespace {

/// Records what the shell emits.
class RecordingCore : public AppCore {
 public:
  // The mutex serialises appends to events.
  Done emit(const std::string& event, const Json& payload) override {
    std::lock_guard l(m);
    events.emplace_back(event, write_json_compact(payload));
    return {};
  }
  std::shared_ptr<WindowCore> window(const std::string&) override { return nullptr; }
  Result<std::filesystem::path> resource_dir() override { return std::filesystem::path("."); }
  Result<std::filesystem::path> local_data_dir() override { return std::filesystem::path("."); }
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
};

class CapturingResponder : public Responder {
 public:
  void resolve(const Json& v) override { resolved = write_json_compact(v); }
  void reject(const Json& v) override { rejected = write_json_compact(v); }
  std::string resolved, rejected;
};

// Runs the command with an empty object as arguments and returns the resolved JSON text; the
// command must be recognised.
std::string estado_actual(AppHandle& app) {
  auto r = std::make_shared<CapturingResponder>();
  PageCall call{"estado_actual", Json::object(), r};
  EXPECT_TRUE(invoke_handler(app, call));
  return r->resolved;
}

// One test: the cell is process-wide and only ever moves forward, as in the program.
TEST(Status, CellEventsAndTheBrokenLock) {
  auto core = std::make_shared<RecordingCore>();
  AppHandle app(core);
  // Before any set_status, the cell holds empty text and -1.
  EXPECT_EQ(estado_actual(app), "[\"\",-1]");

  // Covers escapes for a quote, a backslash, a line feed and a control byte, plus empty text and a
  // negative value.
  struct Case {
    std::string text;
    int32_t value;
    std::string wire;
  } cases[] = {
      {"Abriendo…", 100, "[\"Abriendo…\",100]"},
      {"a\"b\\c\nd\x01", 5, "[\"a\\\"b\\\\c\\nd\\u0001\",5]"},
      {"", 50, "[\"\",50]"},
      {"x", -7, "[\"x\",-7]"},
  };
  for (const auto& c : cases) {
    set_status(app, c.text, c.value);
    EXPECT_EQ(core->events.back(), (std::pair<std::string, std::string>("estado", c.wire)));
    EXPECT_EQ(estado_actual(app), c.wire);
  }

  // Names must match exactly: a different case, a dash, another command or the empty name are all
  // refused.
  for (const char* other : {"Estado_actual", "estado-actual", "ESTADO_ACTUAL", "apis", ""}) {
    PageCall call{other, Json::object(), std::make_shared<CapturingResponder>()};
    EXPECT_FALSE(invoke_handler(app, call)) << other;
  }

  // The event still carries the new pair, but the broken cell answers ["",0], not the last stored
  // value.
  break_for_test(STATUS);
  set_status(app, "Abriendo…", 100);
  EXPECT_EQ(core->events.back().second, "[\"Abriendo…\",100]");
  EXPECT_EQ(estado_actual(app), "[\"\",0]");
}

TEST(Status, AFailingHolderBreaksTheLock) {
  BreakableMutex<int> cell(1);
  // The guard is destroyed while the exception unwinds, and the next lock() reports the lock as
  // broken.
  try {
    auto g = cell.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(cell.lock().broken());
}

}  // namespace
}  // namespace qvl
