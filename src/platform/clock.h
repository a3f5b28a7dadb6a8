#pragma once
/// Time as the shell counts it: a monotonic clock, the wall clock, and sleeping.
/// Injected wherever the shell counts seconds, so tests of long limits run in milliseconds.
#include <chrono>

namespace qvl {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  /// Seconds since the Unix epoch; 0.0 before 1970.
  virtual double unix_seconds() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
};

/// The real clocks of the machine.
Clock& system_clock();

}  // namespace qvl
