#pragma once
/// Child processes: start hidden (no console window on Windows, no terminal here), wait, check,
/// terminate, and read a piped standard output.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/native_handle.h"
#include "platform/result.h"

namespace qvl {

enum class Stdio { Null, Pipe };

struct ProcessSpec {
  /// A path, or a bare name looked up in the folders of PATH (on Windows with ".exe" added to a
  /// name without an extension, and never in the working folder).
  std::string program;
  std::vector<std::string> args;
  /// Empty: the shell's own working folder.
  std::filesystem::path cwd;
  /// Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
};

/// The read end of a child's output pipe. Closes it when dropped.
class PipeReader {
 public:
  PipeReader() = default;
  /// Takes ownership of the read end.
  explicit PipeReader(NativeHandle handle) : handle_(handle) {}
  PipeReader(PipeReader&& o) noexcept : handle_(std::exchange(o.handle_, NO_NATIVE_HANDLE)) {}
  PipeReader& operator=(PipeReader&& o) noexcept;
  ~PipeReader();
  /// Reads at most `size` bytes; 0 means the end of the output.
  Result<size_t> read(char* buffer, size_t size);
  bool valid() const { return handle_ != NO_NATIVE_HANDLE; }
  void close();

 private:
  NativeHandle handle_ = NO_NATIVE_HANDLE;
};

/// A started child. Dropping it closes its handles; it does not stop the process.
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  /// Without waiting: its exit code when it has ended, nothing while it runs.
  Result<std::optional<int>> try_wait();
  /// Waits for the end without a time limit; gives the exit code.
  Result<int> wait();
  /// Ends the process. Windows gives it `exit_code`; POSIX can only kill it. A child that has
  /// already ended counts as terminated.
  Done terminate(int exit_code);
  /// Moves the standard output pipe out of the child (when it was piped).
  PipeReader take_stdout();
  int pid() const { return pid_; }

 private:
  friend Result<Child> spawn(const ProcessSpec&);
  int pid_ = -1;
  /// The process handle on Windows; POSIX needs none beside the pid.
  NativeHandle process_ = NO_NATIVE_HANDLE;
  bool reaped_ = false;
  int exit_code_ = 0;
  PipeReader stdout_;
};

Result<Child> spawn(const ProcessSpec& launch);

struct CapturedOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

/// Runs a program with standard output and error captured and both read to their end.
Result<CapturedOutput> run_captured(const ProcessSpec& launch);

/// This program's executable path, or a failure text.
Result<std::filesystem::path> current_exe();
int current_pid();

/// Starts a program and lets it go: no wait, no handles kept.
Done spawn_detached(const ProcessSpec& launch);

}  // namespace qvl
