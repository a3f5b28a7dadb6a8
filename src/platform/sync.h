#pragma once
/// A mutex that remembers when a holder failed while holding it.
///
/// The lock still excludes after that, but each later holder is told it is broken and does what
/// its caller decides (skip the store, answer a default, skip the cache); nothing repairs it.
#include <exception>
#include <mutex>
#include <utility>

namespace qvl {

template <class T>
class BreakableMutex {
 public:
  BreakableMutex() = default;
  explicit BreakableMutex(T initial) : value_(std::move(initial)) {}

  class Guard {
   public:
    explicit Guard(BreakableMutex& m)
        : m_(m), lock_(m.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_lock_) m_.broken_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool broken() const { return m_.broken_; }
    T& operator*() { return m_.value_; }
    T* operator->() { return &m_.value_; }

   private:
    BreakableMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace qvl
