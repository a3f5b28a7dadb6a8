#pragma once
/// A value that lives as long as the process: built on first use (or at start-up), never
/// destroyed, so threads still running while the process exits can go on using it.
#include <utility>

namespace qvl {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  constexpr explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  // The member of a union is not destroyed with it.
  ~NoDestructor() {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T* get() { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace qvl
