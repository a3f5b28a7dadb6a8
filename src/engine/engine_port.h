#pragma once
/// ENGINE_PORT: the engine's port text exactly as the engine printed it, set once.
#include <optional>
#include <string>

namespace qvl {

class SetOnceText {
 public:
  /// Keeps the first value; later calls change nothing.
  void set(std::string value);
  /// Empty while unset.
  std::optional<std::string> get() const;
  /// Makes the cell unset again; only tests need this.
  void reset_for_test();

 private:
  struct State;
  State* state() const;
};

extern SetOnceText ENGINE_PORT;

}  // namespace qvl
