/*
 * Tests InstanceGuard, which lets one copy of an application per identifier hold a guard, while
 * later copies hand their arguments and working folder to it over a Unix socket in an instance
 * folder. claim returns an error, a value that tests false when the start was handed over, or a
 * guard whose callback receives each SecondStart. The tests cover a leftover socket file, junk on
 * the socket, starts from another user, and a claim after the socket file is gone. They also check
 * how instance_dir picks and checks its folder, and what own_start reports.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/webview/single_instance.h"
#include "test_support.h"

namespace qvl::webview {
namespace {

/// Collects the starts handed to a running copy.
struct Received {
  // The callback is awaited through a condition variable, so starts is guarded by m and each
  // arrival notifies cv.
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondStart> starts;

  InstanceGuard::OnSecondStart callback() {
    return [this](SecondStart s) {
      std::lock_guard l(m);
      starts.push_back(std::move(s));
      cv.notify_all();
    };
  }
  /// Waits (bounded) until `n` starts have arrived.
  bool wait_for(size_t n) {
    std::unique_lock l(m);
    // The bound makes a start that never arrives fail the test after ten seconds instead of
    // hanging it.
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return starts.size() >= n; });
  }
};

TEST(WebviewSingleInstance, ALaterCopyHandsItsStartToTheRunningOne) {
  test::TempDir dir;
  Received got;
  // claim takes the folder, the identifier, this copy's own start to hand over if another copy
  // runs, and the callback for later starts.
  auto first = InstanceGuard::claim(dir.path(), "org.test.app", {}, got.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  // The arguments include a space and a non-ASCII letter to check that they arrive unchanged.
  SecondStart mine{{"/usr/bin/app", "--uno", "dos tres", "ñ"}, "/home/alguien"};
  auto second = InstanceGuard::claim(dir.path(), "org.test.app", mine, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second) << "the second copy must not get a guard";
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.starts[0].args, mine.args);
  EXPECT_EQ(got.starts[0].cwd, mine.cwd);

  // Another identifier is another application.
  auto other = InstanceGuard::claim(dir.path(), "org.test.other", {}, {});
  // A different identifier uses its own socket, so this claim gets a guard even while
  // org.test.app's guard is held.
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
}

TEST(WebviewSingleInstance, AfterTheRunningCopyEndsTheNextOneRuns) {
  test::TempDir dir;
  {
    auto first = InstanceGuard::claim(dir.path(), "org.test.app", {}, {});
    ASSERT_TRUE(first && *first);
  }
  // A socket file left behind by a copy that ended without cleaning up.
  test::write_file(dir / "org.test.app.sock", "");
  // The first guard was released at the end of its scope; a leftover empty file in the socket's
  // place must not block the next claim.
  auto next = InstanceGuard::claim(dir.path(), "org.test.app", {}, {});
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

TEST(WebviewSingleInstance, JunkOnTheSocketIsIgnored) {
  test::TempDir dir;
  Received got;
  auto first = InstanceGuard::claim(dir.path(), "org.test.app", {}, got.callback());
  ASSERT_TRUE(first && *first);
  for (std::string junk : {std::string("no json"), std::string(R"({"args":"x","cwd":"/"})"),
                           std::string(R"({"args":[1],"cwd":"/"})"), std::string()}) {
    // Each junk message is sent over a raw connection followed by a half-close. The cases are
    // non-JSON text, args that are not an array, args with a non-string, and nothing at all.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // addr{} zero-fills sun_path, so the copied path stays NUL-terminated.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir / "org.test.app.sock").string();
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char c;
    // recv returning 0 means the guard closed without replying; a byte back would mean the junk
    // was acknowledged.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "junk was acknowledged: " << junk;
    ::close(fd);
  }
  // A proper start still gets through afterwards, and is the only one received.
  auto second = InstanceGuard::claim(dir.path(), "org.test.app", {{"a"}, "/"}, {});
  // After all the junk, a proper start gets through and is the only one the callback saw.
  ASSERT_TRUE(second);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.starts.size(), 1u);
  EXPECT_EQ(got.starts[0].args, std::vector<std::string>{"a"});
}

/// How a hand-over from another user ended, as the peer process saw it.
enum PeerOutcome { kRefused = 0, kAcknowledged = 1, kNoConnection = 2, kNoUserChange = 3 };

TEST(WebviewSingleInstance, AStartFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  test::TempDir dir;
  Received got;
  auto first = InstanceGuard::claim(dir.path(), "org.test.app", {}, got.callback());
  ASSERT_TRUE(first && *first);
  // Let the other user reach the socket, so that only the guard's own check stands in its way.
  std::string path = (dir / "org.test.app.sock").string();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  // The start is serialized before the fork so the child only has to send it.
  const std::string start = write_json_compact(second_start_json({{"intruso"}, "/"}));

  // The peer runs only system calls after the fork: this process has other threads.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);
    // The child drops supplementary groups, then the group, then the user, since after setuid it
    // could no longer change the others; any failure exits with kNoUserChange.
    const long nobody = 65534;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, nobody) != 0 ||
        ::syscall(SYS_setuid, nobody) != 0)
      ::_exit(kNoUserChange);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      ::_exit(kNoConnection);
    (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // One byte back means the guard acknowledged the start; a closed connection means it refused.
    char ack;
    ::_exit(::recv(fd, &ack, 1, 0) == 1 ? kAcknowledged : kRefused);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the peer did not end by itself: " << status;
  // The guard must refuse the other user's start, and the check below confirms it never reached
  // the callback.
  EXPECT_EQ(WEXITSTATUS(status), kRefused);

  // A start of this user still gets through afterwards, and is the only one received.
  auto second = InstanceGuard::claim(dir.path(), "org.test.app", {{"propio"}, "/"}, {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.starts.size(), 1u);
  EXPECT_EQ(got.starts[0].args, std::vector<std::string>{"propio"});
}

TEST(WebviewSingleInstance, ALockWithoutAListenerStillEndsTheLaterCopy) {
  test::TempDir dir;
  auto first = InstanceGuard::claim(dir.path(), "org.test.app", {}, {});
  ASSERT_TRUE(first && *first);
  ::unlink((dir / "org.test.app.sock").c_str());
  // Even with the socket file removed while the first guard is held, the later claim still gets no
  // guard.
  auto second = InstanceGuard::claim(dir.path(), "org.test.app", {{"x"}, "/"}, {});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

TEST(WebviewSingleInstance, InstanceFolder) {
  // The current value is saved so it can be restored at the end.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  test::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // With XDG_RUNTIME_DIR set, instance_dir returns that folder as is.
  EXPECT_EQ(instance_dir("org.test.app").value(), runtime.path());

  // Without a runtime folder: a private folder under /tmp, refused when others can reach it.
  ::unsetenv("XDG_RUNTIME_DIR");
  // The pid in the identifier keeps the /tmp folder apart from other test runs.
  std::string id = "org.quorvel.test-" + std::to_string(::getpid());
  auto dir = instance_dir(id);
  ASSERT_TRUE(dir) << dir.error();
  // The fallback is /tmp/<id>-<uid>, created with mode 0700.
  EXPECT_EQ(dir->string(), "/tmp/" + id + "-" + std::to_string(::getuid()));
  struct stat st;
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir->c_str(), 0777);
  // Once others can reach the folder through mode 0777, instance_dir refuses it.
  EXPECT_FALSE(instance_dir(id));
  ::rmdir(dir->c_str());

  ::symlink(runtime.path().c_str(), dir->c_str());
  EXPECT_FALSE(instance_dir(id)) << "a symbolic link is not a private folder";
  ::unlink(dir->c_str());

  // Restores the variable only if it was set before; otherwise it stays unset, as it was.
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
}

TEST(WebviewSingleInstance, OwnStart) {
  // own_start is expected to describe the running test binary: args[0] names platform_tests and
  // the working folder is not empty.
  SecondStart start = own_start();
  ASSERT_FALSE(start.args.empty());
  EXPECT_NE(start.args[0].find("platform_tests"), std::string::npos);
  EXPECT_FALSE(start.cwd.empty());
}

}  // namespace
}  // namespace qvl::webview
