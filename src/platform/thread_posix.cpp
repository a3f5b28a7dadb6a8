/*
 * Runs a function on a new POSIX thread with a chosen stack size and blocks until that thread
 * ends.
 */
#include <pthread.h>

#include "platform/os_error.h"
#include "platform/thread.h"

namespace qvl {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<void*> run_thread_with_stack(size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // The thread receives a pointer to body in this frame, which stays valid because of the join
  // below. If setting the stack size fails, no thread is created and that error code is reported.
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return nullptr;
}

}  // namespace qvl
