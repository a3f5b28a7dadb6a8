#include "platform/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/no_destructor.h"

namespace qvl {
namespace {

/// Threads are made as jobs arrive, up to a limit; idle ones wait a while for more work.
class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock l(m_);
    queue_.push_back(std::move(job));
    if (idle_ >= static_cast<int>(queue_.size())) {
      // Woken with the lock still held, the thread would only wait again for it.
      l.unlock();
      cv_.notify_one();
    } else if (threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
  }

 private:
  static constexpr int kMaxThreads = 512;

  void work() {
    std::unique_lock l(m_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(l, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      job();
      l.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

}  // namespace

void spawn_blocking(std::function<void()> job) {
  static NoDestructor<BlockingPool> pool;  // lives as long as the process; jobs may outlast main
  pool->submit(std::move(job));
}

}  // namespace qvl
