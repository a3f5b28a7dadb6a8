#include "engine/engine_port.h"

#include <atomic>
#include <mutex>

namespace qvl {

struct SetOnceText::State {
  std::mutex m;
  std::atomic<bool> set{false};
  std::string value;
};

SetOnceText ENGINE_PORT;

SetOnceText::State* SetOnceText::state() const {
  // One cell per process (ENGINE_PORT is the only instance), never destroyed: api jobs and the
  // exit handler may read it while the process exits.
  static State* s = new State();
  return s;
}

void SetOnceText::set(std::string value) {
  State* s = state();
  std::lock_guard l(s->m);
  if (s->set.load()) return;
  s->value = std::move(value);
  s->set.store(true);
}

std::optional<std::string> SetOnceText::get() const {
  State* s = state();
  if (!s->set.load()) return std::nullopt;
  std::lock_guard l(s->m);
  return s->value;
}

void SetOnceText::reset_for_test() {
  State* s = state();
  std::lock_guard l(s->m);
  s->set.store(false);
  s->value.clear();
}

}  // namespace qvl
