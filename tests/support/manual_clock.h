#pragma once
/// A clock for tests: it stands still until a test (or a sleep) moves it on.
#include <memory>

#include "platform/clock.h"

namespace qvl {

/// A clock that stands still until it is advanced; sleeping advances it.
class ManualClock : public Clock {
 public:
  Instant now() override;
  double unix_seconds() override;
  void sleep(std::chrono::nanoseconds d) override;
  void advance(std::chrono::nanoseconds d);
  void set_unix_seconds(double s);

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace qvl
