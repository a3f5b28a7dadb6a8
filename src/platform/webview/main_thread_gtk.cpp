/*
 * Implements the main-loop queue on GLib idle sources. `post_to_main` appends a job under the
 * mutex and adds one idle source per pending batch. `run_posted` then takes the whole batch and
 * runs it on the loop thread. `bind_main_thread` must run on the loop thread before
 * `on_main_thread` can be true there.
 */
#include "platform/webview/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/no_destructor.h"

namespace qvl::webview {
namespace {

// A default-constructed id equals no running thread until `bind_main_thread` sets it.
std::thread::id g_main_thread;

struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> jobs;
  bool scheduled = false;
};

MainQueue& queue() {
  static NoDestructor<MainQueue> q;  // outlives every thread that may still post
  return *q;
}

gboolean run_posted(gpointer) {
  auto& q = queue();
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard l(q.m);
    jobs.swap(q.jobs);
    // The flag is cleared under the lock before the jobs run, so a job posted meanwhile, even by
    // one of these jobs, schedules a fresh idle source.
    q.scheduled = false;
  }
  for (auto& job : jobs) job();
  return G_SOURCE_REMOVE;
}

}  // namespace

void bind_main_thread() {
  g_main_thread = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread;
}

void post_to_main(std::function<void()> job) {
  auto& q = queue();
  std::lock_guard l(q.m);
  q.jobs.push_back(std::move(job));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, nullptr, nullptr);
  }
}

}  // namespace qvl::webview
