// The window thread's loop as seen from other threads: jobs go through a message-only window
// of that thread, so they run inside whatever message loop it is in (the main one, or the
// system's move and size loops).
#include <windows.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/no_destructor.h"
#include "platform/webview/main_thread.h"

namespace qvl::webview {
namespace {

constexpr UINT RUN_POSTED = WM_APP + 1;

struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> jobs;
  std::thread::id thread;
  HWND window = nullptr;
  bool scheduled = false;
};

MainQueue& queue() {
  static NoDestructor<MainQueue> q;  // outlives every thread that may still post
  return *q;
}

void run_posted() {
  auto& q = queue();
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard l(q.m);
    jobs.swap(q.jobs);
    q.scheduled = false;
  }
  for (auto& job : jobs) job();
}

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_POSTED) {
    run_posted();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

/// Asks the window thread for a run; the caller holds the queue's lock.
void schedule(MainQueue& q) {
  if (q.scheduled || !q.window) return;
  q.scheduled = PostMessageW(q.window, RUN_POSTED, 0, 0) != FALSE;
}

}  // namespace

void bind_main_thread() {
  auto& q = queue();
  WNDCLASSW wc{};
  wc.lpfnWndProc = queue_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuorvelMainQueue";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  std::lock_guard l(q.m);
  q.thread = std::this_thread::get_id();
  q.window = window;
  // Jobs posted before the loop existed run in its first turn.
  if (!q.jobs.empty()) schedule(q);
}

bool on_main_thread() {
  auto& q = queue();
  std::lock_guard l(q.m);
  return q.window && std::this_thread::get_id() == q.thread;
}

void post_to_main(std::function<void()> job) {
  auto& q = queue();
  std::lock_guard l(q.m);
  q.jobs.push_back(std::move(job));
  schedule(q);
}

}  // namespace qvl::webview
