/*
 * Runs events_bridge_loop against EventsEngine, a loopback HTTP server whose "/events" hands out
 * queued replies, and reads the pauses between requests off a ManualClock. Relay bundles the
 * clock, the server and a FakeApp. It runs a fixed number of rounds and collects what was emitted
 * under the "qvl" event as compact JSON. The tests pin down three things: each element of a reply
 * array is emitted in order, replies that are not one JSON array are dropped with no pause, and
 * failed statuses, unreachable ports and timed-out requests each cost one retry pause.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine_test_app.h"
#include "loopback_server.h"
#include "manual_clock.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/json.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;

// One scripted answer: the status and body that "/events" sends for a single request.
struct Reply {
  int status = 200;
  std::string body;
};

/// A fake engine whose "/events" hands out the replies it is given, one per request; with none
/// left it answers "[]". It notes the manual clock's reading at every request.
class EventsEngine {
 public:
  explicit EventsEngine(ManualClock& clock) : clock_(clock) {
    server_.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      // With the queue empty the answer is an empty array, which the relay treats as a good round
      // with nothing to emit.
      Reply r{200, "[]"};
      {
        std::unique_lock l(m_);
        // The time is noted before any hold, so a request that later times out is still counted at
        // the moment it arrived.
        asked_at_.push_back(clock_.now());
        if (!replies_.empty()) {
          r = replies_.front();
          replies_.pop_front();
        }
        // While hold_ is set the handler thread blocks here and keeps its client waiting. The wait
        // releases the mutex, so queue, release and asked_at can still take it.
        if (hold_) cv_.wait(l, [this] { return !hold_; });
      }
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
  }
  // Releasing first lets any held handler return before the members, the server among them, are
  // destroyed.
  ~EventsEngine() { release(); }

  void queue(std::vector<Reply> replies) {
    std::lock_guard l(m_);
    replies_.insert(replies_.end(), replies.begin(), replies.end());
  }
  /// Holds every request until `release`.
  void hold() {
    std::lock_guard l(m_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard l(m_);
      hold_ = false;
    }
    // The notify comes after the unlock, so woken handlers can take the mutex at once and see
    // hold_ false.
    cv_.notify_all();
  }
  std::vector<Clock::Instant> asked_at() {
    std::lock_guard l(m_);
    // Returns a copy taken under the lock, since handler threads may append while the test reads.
    return asked_at_;
  }
  std::string port() const { return std::to_string(loopback_.port()); }

 private:
  ManualClock& clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Reply> replies_;
  std::vector<Clock::Instant> asked_at_;
  bool hold_ = false;
  httplib::Server server_;
  // Declared after server_, so it is built once the server exists and destroyed before it.
  test::Loopback<> loopback_{server_};
};

using Gap = std::chrono::steady_clock::duration;

/// Pauses between the requests, read off the manual clock.
std::vector<Gap> gaps(const std::vector<Clock::Instant>& at) {
  std::vector<Gap> out;
  // For n requests this gives n − 1 gaps; for example, instants 0, 0 and 800ms give {0, 800ms}.
  for (size_t i = 1; i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
  return out;
}

struct Relay {
  ManualClock clock;
  EventsEngine engine{clock};
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();

  void run(uint64_t rounds, RelayTimings timings = {}) {
    // rounds bounds the loop so the test ends; the port is passed as text.
    events_bridge_loop(AppHandle(app), engine.port(), clock, timings, rounds);
  }
  std::vector<std::string> qvl_compact() {
    std::vector<std::string> out;
    // Compact form makes the comparison independent of spacing; the expectations show object keys
    // coming back sorted.
    for (const auto& p : app->payloads("qvl")) out.push_back(write_json_compact(p));
    return out;
  }
};

TEST(EventRelay, EmitsEveryElementInOrderAndAsksAgainAtOnce) {
  Relay r;
  r.engine.queue({{200, "[]"}, {200, R"([1, {"b":2,"a":1}, null, [3]])"}, {200, R"(["x"])"}});
  r.run(3);
  EXPECT_EQ(r.qvl_compact(),
            (std::vector<std::string>{"1", R"({"a":1,"b":2})", "null", "[3]", R"("x")"}));
  for (const auto& e : r.app->events()) EXPECT_EQ(e.event, "qvl");
  // Three requests give two gaps, both zero: a good reply, even an empty array, is followed by the
  // next request without a pause.
  EXPECT_EQ(gaps(r.engine.asked_at()), std::vector<Gap>(2, Gap::zero()));
}

TEST(EventRelay, RepliesThatAreNotOneArrayAreDroppedWithoutAPause) {
  Relay r;
  // 129 nested empty arrays, a depth the relay is expected to refuse.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  // Every body but the last is refused: it is not an array, is incomplete, has trailing text, is a
  // string, is too deep or is over TEXT_BODY_LIMIT. The last shows that white space around the
  // array is allowed.
  r.engine.queue({{200, "{}"},
                  {200, "5"},
                  {200, ""},
                  {200, "[1"},
                  {200, "[1] x"},
                  {200, "\"[1]\""},
                  {200, deep},
                  {200, std::string(http::TEXT_BODY_LIMIT + 1, ' ')},
                  {200, " \t\r\n[2]\n "}});
  r.run(9);
  EXPECT_EQ(r.qvl_compact(), std::vector<std::string>{"2"});
  // Nine requests give eight gaps, all zero, so a refused body is not treated as a failed request.
  EXPECT_EQ(gaps(r.engine.asked_at()), std::vector<Gap>(8, Gap::zero()));
}

TEST(EventRelay, TextThatIsNotUtf8BecomesTheReplacementCharacter) {
  Relay r;
  // The 0xff byte is invalid UTF-8 and must come back as U+FFFD, encoded as EF BF BD, with the
  // bytes around it kept.
  r.engine.queue({{200,
                   "[\"a\xff"
                   "b\"]"}});
  r.run(1);
  EXPECT_EQ(r.app->payloads("qvl"), std::vector<Json>{Json("a\xEF\xBF\xBD"
                                                           "b")});
}

TEST(EventRelay, FailedEmissionDoesNotHoldBackTheNextElement) {
  Relay r;
  // Every emit fails with this text; the payloads are still recorded, and the loop goes on to the
  // next element and the next request.
  r.app->fail_emits("la página no escucha");
  r.engine.queue({{200, "[1,2]"}, {200, "[3]"}});
  r.run(2);
  EXPECT_EQ(r.qvl_compact(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(gaps(r.engine.asked_at()), std::vector<Gap>{Gap::zero()});
}

TEST(EventRelay, FailedStatusPausesBeforeTheNextRequest) {
  Relay r;
  r.engine.queue({{500, "[1]"}, {404, "[2]"}, {200, "[3]"}, {200, "[]"}});
  r.run(4);
  EXPECT_EQ(r.qvl_compact(), std::vector<std::string>{"3"});
  // A non-2xx status drops its body and is followed by the default 800ms pause. The good reply is
  // followed by no pause before the fourth request.
  EXPECT_EQ(gaps(r.engine.asked_at()), (std::vector<Gap>{800ms, 800ms, Gap::zero()}));
}

TEST(EventRelay, NoEngineMeansOneAttemptPerPause) {
  std::string port;
  {
    // A server that is started and stopped at once leaves a port that nothing listens on; "abc"
    // cannot be used as a port at all.
    httplib::Server s;
    test::Loopback<> srv(s);
    port = std::to_string(srv.port());
  }
  for (const std::string& p : {port, std::string("abc")}) {
    ManualClock clock;
    auto app = std::make_shared<FakeApp>();
    const auto before = clock.now();
    events_bridge_loop(AppHandle(app), p, clock, RelayTimings{}, 5);
    // Five failed rounds advance the manual clock by exactly five pauses, 5 × 800ms = 4s, for
    // either kind of bad port.
    EXPECT_EQ(clock.now() - before, 5 * 800ms) << p;
    EXPECT_TRUE(app->events().empty());
  }
}

TEST(EventRelay, RequestHeldPastTheTimeOutPausesThenAsksAgain) {
  Relay r;
  r.engine.hold();
  // Long enough for each request to reach the engine before the client gives up, also on a
  // loaded machine under a sanitizer: a request that never arrived would not be counted.
  RelayTimings timings{.poll_timeout = 1s, .retry_pause = 800ms};
  AppHandle handle(r.app);
  // One round against a held engine ends as RequestFailed once poll_timeout passes, and does not
  // pause on its own.
  EXPECT_EQ(relay_round(handle, r.engine.port(), timings.poll_timeout), RelayRound::RequestFailed);
  r.run(2, timings);
  // The hold is released only after the loop, so both of its requests stay held until they time
  // out.
  r.engine.release();
  // Three requests in all: the direct round, then the loop's two, with one pause between those
  // two.
  EXPECT_EQ(gaps(r.engine.asked_at()), (std::vector<Gap>{Gap::zero(), 800ms}));
}

}  // namespace
}  // namespace qvl
