#include "platform/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvl {
namespace {

using namespace std::chrono_literals;

/// Counts finished jobs and lets a test wait for a number of them, bounded.
class Tally {
 public:
  void add() {
    std::lock_guard l(m_);
    ++count_;
    cv_.notify_all();
  }
  bool reaches(int n, std::chrono::seconds limit = 10s) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(BlockingPool, JobsSubmittedOneAfterAnotherAllRun) {
  // Gaps from none (the last job's thread still finishing) to long enough for it to sleep.
  for (auto gap : {0us, 100us, 500us, 900us, 1000us, 1100us, 1500us, 3000us, 20000us}) {
    Tally done;
    for (int i = 0; i < 40; ++i) {
      spawn_blocking([&] { done.add(); });
      ASSERT_TRUE(done.reaches(i + 1))
          << "job " << i << " after a gap of " << gap.count() << " us never ran";
      std::this_thread::sleep_for(gap);
    }
  }
}

TEST(BlockingPool, JobsThatWaitForEachOtherAllRunSideBySide) {
  // Each job waits until all have started, so one left in the queue holds every other one.
  constexpr int kJobs = 24;
  struct Round {  // shared with the jobs, which outlive a failed round
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    int gave_up = 0;  // jobs that did not see all the others start
    Tally done;
  };
  for (int round = 0; round < 20; ++round) {
    auto r = std::make_shared<Round>();
    std::vector<std::jthread> submitters;
    for (int s = 0; s < 4; ++s) {
      submitters.emplace_back([r] {
        for (int i = 0; i < kJobs / 4; ++i) {
          spawn_blocking([r] {
            std::unique_lock l(r->m);
            ++r->started;
            r->cv.notify_all();
            if (!r->cv.wait_for(l, 5s, [&] { return r->started == kJobs; })) ++r->gave_up;
            l.unlock();
            r->done.add();
          });
        }
      });
    }
    submitters.clear();
    ASSERT_TRUE(r->done.reaches(kJobs, 20s)) << "round " << round;
    std::lock_guard l(r->m);
    ASSERT_EQ(r->gave_up, 0) << "round " << round << ": a job waited in the queue";
  }
}

}  // namespace
}  // namespace qvl
