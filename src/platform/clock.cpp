#include "platform/clock.h"

#include <thread>

#include "platform/no_destructor.h"

namespace qvl {
namespace {

class SystemClock : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  double unix_seconds() override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0) return 0.0;
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  }
  void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: detached threads (the event relay, the drain) may still sleep on it while
  // the process exits.
  static NoDestructor<SystemClock> clock;
  return *clock;
}

}  // namespace qvl
