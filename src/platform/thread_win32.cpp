#include <windows.h>

#include "platform/thread.h"
#include "platform/win32_text.h"

namespace qvl {
namespace {

DWORD WINAPI trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

Result<void*> run_thread_with_stack(size_t stack_bytes, std::function<void()> body) {
  // The size reserves the stack's address space, as the linker's setting does for the main
  // thread; pages are committed as the stack grows.
  HANDLE thread = CreateThread(nullptr, stack_bytes, trampoline, &body,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(last_error_text());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return nullptr;
}

}  // namespace qvl
