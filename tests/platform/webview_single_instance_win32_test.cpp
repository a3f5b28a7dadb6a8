// The one-copy guard on Windows: the Local\ mutex and the hand-over through the named pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/webview/win32/single_instance_win32.h"

namespace qvl::webview::win32 {
namespace {

/// An identifier no other test or program uses, so tests can run side by side.
std::string fresh_identifier() {
  // The process id keeps concurrently running test processes apart, and the random draw keeps
  // calls within one process apart.
  std::random_device random;
  return "org.test.app." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(random());
}

// Collects the starts handed to the running copy. The callback may run on another thread, so every
// push and read goes through m, and cv wakes wait_for.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondStart> starts;

  // The lambda captures this, so the Received must outlive the guard holding it. The tests declare
  // the guard after it so the guard is destroyed first.
  InstanceGuard::OnSecondStart callback() {
    return [this](SecondStart s) {
      std::lock_guard l(m);
      starts.push_back(std::move(s));
      cv.notify_all();
    };
  }
  // True once at least n starts have arrived, false after ten seconds. The predicate is checked
  // before sleeping, so a start delivered before the call is not missed.
  bool wait_for(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return starts.size() >= n; });
  }
};

// claim's result has two levels: the outer one tells whether claiming worked at all, and the inner
// one is true only for the copy that now holds the guard.
TEST(WindowsSingleInstance, ALaterCopyHandsItsStartToTheRunningOne) {
  const std::string id = fresh_identifier();
  Received got;
  auto first = InstanceGuard::claim(id, {}, got.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  // A space inside one argument, Latin letters with accents and a CJK character check that each
  // argument crosses the hand-over whole and byte for byte in UTF-8.
  SecondStart mine{{"C:\\Programas\\app.exe", "--uno", "dos tres", "ñ", "漢"}, "C:\\users\\José"};
  auto second = InstanceGuard::claim(id, mine, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "the second copy must not get a guard";
  // Delivery happens on the running copy's side at its own pace, so the test waits instead of
  // reading at once.
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.starts[0].args, mine.args);
  EXPECT_EQ(got.starts[0].cwd, mine.cwd);

  // And the next one too: the pipe takes one start after the other.
  ASSERT_TRUE(InstanceGuard::claim(id, mine, {}));
  // The count is cumulative, so two means this third copy's start arrived too.
  ASSERT_TRUE(got.wait_for(2));

  auto other = InstanceGuard::claim(fresh_identifier(), {}, {});
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other) << "another identifier is another application";
}

// Leaving the inner scope destroys the guard, which must release the name so a new claim gets the
// guard again.
TEST(WindowsSingleInstance, AfterTheRunningCopyEndsTheNextOneRuns) {
  const std::string id = fresh_identifier();
  {
    auto first = InstanceGuard::claim(id, {}, {});
    ASSERT_TRUE(first && *first);
  }
  auto next = InstanceGuard::claim(id, {}, {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

TEST(WindowsSingleInstance, JunkAndSilentClientsAreIgnored) {
  const std::string id = fresh_identifier();
  Received got;
  auto first = InstanceGuard::claim(id, {}, got.callback());
  ASSERT_TRUE(first && *first);
  auto names = instance_names(id);
  ASSERT_TRUE(names) << names.error();

  // Retries up to 200 times, 10 ms apart (about two seconds), because between clients the pipe may
  // be busy or not yet ready for the next connection.
  auto open_pipe = [&] {
    for (int i = 0; i < 200; ++i) {
      HANDLE h = CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) return h;
      Sleep(10);
    }
    return INVALID_HANDLE_VALUE;
  };
  // No JSON at all; args as a string instead of a list; a list holding a number instead of text.
  for (std::string junk : {std::string("no json"), std::string(R"({"args":"x","cwd":"C:\\"})"),
                           std::string(R"({"args":[1],"cwd":"C:\\"})")}) {
    HANDLE h = open_pipe();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, junk.data(), static_cast<DWORD>(junk.size()), &written, nullptr);
    CloseHandle(h);
  }
  // A client that connects and says nothing holds the guard up at most for its time-out.
  HANDLE silent = open_pipe();
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  // The clock starts before the second claim, so the bound below covers both the silent client's
  // hold and the hand-over.
  const auto started = std::chrono::steady_clock::now();
  SecondStart mine{{"app.exe"}, "C:\\"};
  ASSERT_TRUE(InstanceGuard::claim(id, mine, {}));
  // The silent handle is closed only after claim returned, so the running copy must have dropped
  // that client by its own time-out.
  CloseHandle(silent);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::lock_guard l(got.m);
  // The lock is held because the callback thread writes starts. Exactly one means the three junk
  // messages and the silent client added none.
  ASSERT_EQ(got.starts.size(), 1u) << "junk must not count as a start";
  EXPECT_EQ(got.starts[0].args, mine.args);
}

TEST(WindowsSingleInstance, ALaterCopyEndsWhenTheRunningOneNeverAnswers) {
  // The running copy's mutex, but no pipe at all.
  const std::string id = fresh_identifier();
  auto names = instance_names(id);
  ASSERT_TRUE(names);
  // Creating the mutex under the computed name makes this process look like a running copy, so
  // claim finds the name taken but no pipe to hand over to.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, names->mutex.c_str());
  ASSERT_NE(mutex, nullptr);
  const auto started = std::chrono::steady_clock::now();
  auto second = InstanceGuard::claim(id, {{"app.exe"}, "C:\\"}, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);
  // Five seconds of slack above HANDOVER_TIMEOUT: the claim must give up within about its own
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, HANDOVER_TIMEOUT + std::chrono::seconds(5));
  CloseHandle(mutex);
}

TEST(WindowsSingleInstance, NamesAreKeyedByIdentifierUserAndSession) {
  auto a = instance_names("com.quorvel.launcher");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->mutex, L"Local\\com.quorvel.launcher");
  // The pipe name is the identifier, a dash, then a Windows security identifier, whose text form
  // always begins with S-1-.
  EXPECT_EQ(a->pipe.rfind(L"\\\\.\\pipe\\com.quorvel.launcher-S-1-", 0), 0u);
  auto b = instance_names("com.quorvel.otro");
  ASSERT_TRUE(b);
  EXPECT_NE(a->pipe, b->pipe);
}

}  // namespace
}  // namespace qvl::webview::win32
