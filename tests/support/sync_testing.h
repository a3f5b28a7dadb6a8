#pragma once
/// Breaks a BreakableMutex the one way the program can: a holder leaves its guard through an
/// exception.
#include <stdexcept>

#include "platform/sync.h"

namespace qvl {

template <class T>
void break_for_test(BreakableMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace qvl
