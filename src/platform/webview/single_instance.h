#pragma once
/// The one-copy guard: a lock file held with flock() for the life of the running copy, and a
/// Unix-domain socket beside it through which a later copy hands over its start.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "platform/webview/second_start.h"

namespace qvl::webview {

/// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else /tmp/<identifier>-<uid>
/// (made private to this user, and refused when someone else owns it or can reach it).
Result<std::filesystem::path> instance_dir(const std::string& identifier);

/// The running copy's side: holds the lock and listens for later copies.
class InstanceGuard {
 public:
  using OnSecondStart = std::function<void(SecondStart)>;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  /// Takes the lock in `dir`. When another process holds it, hands `mine` to it (best effort)
  /// and answers without a guard. `on_second` runs on the guard's own thread.
  static Result<std::unique_ptr<InstanceGuard>> claim(const std::filesystem::path& dir,
                                                      const std::string& identifier,
                                                      const SecondStart& mine,
                                                      OnSecondStart on_second);

 private:
  InstanceGuard() = default;
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  OnSecondStart on_second_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

/// This process's own start: its arguments (from /proc/self/cmdline) and working folder.
SecondStart own_start();

}  // namespace qvl::webview
