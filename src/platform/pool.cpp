#include "platform/pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/no_destructor.h"

namespace qvl {
namespace {

/// Threads are made as jobs arrive, up to a limit; idle ones wait a while for more work. One idle
/// thread at a time first watches the queue for a moment before it sleeps: a page's calls come
/// one after another, and a sleeping thread takes longer to wake than the gap between them.
class BlockingPool {
 public:
  void submit(std::function<void()> job) {
    std::unique_lock l(m_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    if (spinning_ && queue_.size() == 1) {
      // the watching thread takes it
    } else if (idle_ + (spinning_ ? 1 : 0) >= static_cast<int>(queue_.size())) {
      cv_.notify_one();
    } else if (threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
  }

 private:
  static constexpr int kMaxThreads = 512;
  static constexpr auto kWatch = std::chrono::milliseconds(1);

  void work() {
    std::unique_lock l(m_);
    for (;;) {
      if (queue_.empty() && !spinning_) {
        spinning_ = true;
        l.unlock();
        auto until = std::chrono::steady_clock::now() + kWatch;
        while (queued_.load(std::memory_order_acquire) == 0 &&
               std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        l.lock();
        spinning_ = false;
      }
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
      queued_.store(queue_.size(), std::memory_order_release);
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
  bool spinning_ = false;          // one idle thread watches the queue
  std::atomic<size_t> queued_{0};  // the queue's length, for that watch
};

}  // namespace

void spawn_blocking(std::function<void()> job) {
  static NoDestructor<BlockingPool> pool;  // lives as long as the process; jobs may outlast main
  pool->submit(std::move(job));
}

}  // namespace qvl
