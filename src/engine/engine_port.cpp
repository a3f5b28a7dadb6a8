/*
 * Defines the process-wide port cell, allocated with new and never freed, and the cell's
 * lock-guarded set and get.
 */
#include "engine/engine_port.h"

namespace qvl {

SetOnceText& ENGINE_PORT = *new SetOnceText();

void SetOnceText::set(std::string value) {
  std::lock_guard l(m_);
  if (set_.load()) return;
  value_ = std::move(value);
  set_.store(true);
}

std::optional<std::string> SetOnceText::get() const {
  if (!set_.load()) return std::nullopt;
  std::lock_guard l(m_);
  return value_;
}

}  // namespace qvl
