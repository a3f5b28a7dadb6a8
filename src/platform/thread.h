#pragma once
/// Threads with a chosen stack size.
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace qvl {

/// Starts a thread with `stack_bytes` of stack that runs `body`; waits for it at once.
Result<void*> run_thread_with_stack(size_t stack_bytes, std::function<void()> body);

/// Runs `body` on a thread of its own with that stack and hands its result back; the failure text
/// says why the thread could not be started.
template <class T, class F>
Result<T> run_on_thread_with_stack(size_t stack_bytes, F body) {
  std::optional<T> out;
  auto started = run_thread_with_stack(stack_bytes, [&] { out.emplace(body()); });
  if (!started) return fail(started.error());
  return std::move(*out);
}

}  // namespace qvl
