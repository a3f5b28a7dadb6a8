#pragma once
/// The one-copy guard on Windows: a `Local\` mutex named after the identifier marks the running
/// copy for this session, and a named pipe that only this user may open takes a later copy's
/// start over.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/native_handle.h"
#include "platform/result.h"
#include "platform/webview/single_instance.h"

namespace qvl::webview::win32 {

/// The whole hand-over of a later copy (reaching the running copy, sending, its answer); a
/// later copy ends within it whatever the running copy does.
inline constexpr auto HANDOVER_TIMEOUT = std::chrono::seconds(2);

/// The names the guard uses for `identifier`: the mutex ("Local\<identifier>") and the pipe
/// (keyed also by the user and the session, since pipe names are machine-wide).
struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};
Result<InstanceNames> instance_names(const std::string& identifier);

class InstanceGuard {
 public:
  using OnSecondStart = std::function<void(SecondStart)>;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  /// Takes the mutex of `identifier`. When another copy holds it, hands `mine` to that copy
  /// (best effort, within HANDOVER_TIMEOUT) and answers without a guard. `on_second` runs on
  /// the guard's own thread.
  static Result<std::unique_ptr<InstanceGuard>> claim(const std::string& identifier,
                                                      const SecondStart& mine,
                                                      OnSecondStart on_second);

 private:
  InstanceGuard() = default;
  void serve();

  NativeHandle mutex_ = NO_NATIVE_HANDLE;
  NativeHandle stop_ = NO_NATIVE_HANDLE;
  std::wstring pipe_name_;
  OnSecondStart on_second_;
  std::thread thread_;
};

/// This process's own start: its arguments (from its command line) and working folder.
SecondStart own_start();

}  // namespace qvl::webview::win32
