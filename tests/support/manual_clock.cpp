/*
 * Keeps the test clock in one State under a mutex. The time stands still until advance or sleep
 * moves it, and each move adds the same span to both the monotonic instant and unix_seconds.
 */
#include "manual_clock.h"

#include <mutex>
#include <thread>

namespace qvl {

struct ManualClock::State {
  std::mutex m;
  Instant now{};
  double unix = 1'700'000'000.0;
};

std::shared_ptr<ManualClock::State> ManualClock::make_state() {
  return std::make_shared<State>();
}

Clock::Instant ManualClock::now() {
  std::lock_guard l(state_->m);
  return state_->now;
}

double ManualClock::unix_seconds() {
  std::lock_guard l(state_->m);
  return state_->unix;
}

void ManualClock::sleep(std::chrono::nanoseconds d) {
  advance(d);
  // After advancing, the clock yields so that another thread waiting on it gets a turn.
  std::this_thread::yield();
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard l(state_->m);
  state_->now += d;
  state_->unix += std::chrono::duration<double>(d).count();
}

void ManualClock::set_unix_seconds(double s) {
  std::lock_guard l(state_->m);
  state_->unix = s;
}

}  // namespace qvl
