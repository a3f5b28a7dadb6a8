#pragma once
/// The GTK main loop as seen from other threads: post work to it, or run work there and wait.
#include <functional>
#include <future>
#include <memory>

namespace qvl::webview {

/// Marks the calling thread as the one that runs the GTK main loop.
void bind_main_thread();
bool on_main_thread();

/// Queues `job` for the main loop; many jobs posted close together run in one loop iteration,
/// in the order they were posted. Safe from any thread.
void post_to_main(std::function<void()> job);

/// Runs `job` on the main loop and waits for its result; on the main thread it runs at once.
template <class T>
T run_on_main(std::function<T()> job) {
  if (on_main_thread()) return job();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace qvl::webview
