#pragma once
/// ENGINE_PORT: the engine's port text exactly as the engine printed it, set once.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace qvl {

/// A text cell that keeps the first value it is given; each instance holds its own value.
class SetOnceText {
 public:
  /// Keeps the first value; later calls change nothing.
  void set(std::string value);
  /// Empty while unset.
  std::optional<std::string> get() const;

 private:
  /// Tests make the cell unset again between cases.
  friend struct SetOnceTextTesting;

  mutable std::mutex m_;
  std::atomic<bool> set_{false};
  std::string value_;
};

/// Never destroyed: api jobs and the exit handler may read it while the process exits.
extern SetOnceText& ENGINE_PORT;

}  // namespace qvl
