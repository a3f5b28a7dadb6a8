#pragma once
/// Makes a set-once text cell (ENGINE_PORT among them) unset again, so that each case starts
/// from an engine that has not printed its port yet.
#include <mutex>

#include "engine/engine_port.h"

namespace qvl {

struct SetOnceTextTesting {
  static void reset(SetOnceText& cell) {
    std::lock_guard l(cell.m_);
    cell.set_.store(false);
    cell.value_.clear();
  }
};

inline void reset_for_test(SetOnceText& cell) {
  SetOnceTextTesting::reset(cell);
}

}  // namespace qvl
