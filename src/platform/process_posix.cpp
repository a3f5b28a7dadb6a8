/*
 * Starts children with posix_spawnp and wires each standard stream to /dev/null or to a
 * close-on-exec pipe. The child's environment is the inherited one with the spec's entries merged
 * in. spawn returns a Child that holds the pid and, optionally, the read end of its stdout.
 * try_wait and wait reap through waitpid and cache the result in reaped_ and exit_code_, so later
 * calls return it without waiting again. terminate sends SIGKILL and then waits. run_captured
 * makes its own two pipes, drains both with poll and then reaps. spawn_detached gives the child to
 * a thread that waits for it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unique_fd_posix.h"

// The process's environment, which environment_with copies before merging.
extern char** environ;

namespace qvl {
namespace {

// A normal exit gives its status, and a child killed by a signal gives 128 plus the signal: signal
// 9 gives 137. Any other status gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The std::map keys on the exact, case-sensitive name, so an added entry replaces an inherited one
// and the output comes out sorted by name. For example, inherited PATH=/bin with added {PATH,
// /opt} gives PATH=/opt.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    // The split is at the first '=', so values may contain '='; entries with no '=' are dropped.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : added) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

int fd_of(NativeHandle handle) {
  return static_cast<int>(handle);
}

struct Pipe {
  UniqueFd read_end, write_end;
};

/// A pipe whose ends no program started later inherits.
Result<Pipe> make_pipe() {
  // O_CLOEXEC keeps both ends out of every other child. A dup2 onto a standard stream makes a
  // descriptor without that flag, so the child still keeps its end.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

/// Starts `launch` with the given file actions: argument list and environment as asked, and
/// default signal dispositions with an empty mask, whatever this process has set for itself.
int spawn_with(const ProcessSpec& launch, const posix_spawn_file_actions_t& actions, pid_t& pid) {
  std::vector<std::string> argv_s;
  argv_s.push_back(launch.program);
  argv_s.insert(argv_s.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // The char pointers point into argv_s and env_s, which stay alive until posix_spawnp has
  // returned.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment_with(launch.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // posix_spawnp searches PATH for a name without a slash. It returns an error number rather than
  // setting errno, so callers pass rc to os_error_text.
  int rc = posix_spawnp(&pid, launch.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = std::exchange(o.handle_, NO_NATIVE_HANDLE);
  }
  return *this;
}

PipeReader::~PipeReader() {
  close();
}

void PipeReader::close() {
  if (handle_ != NO_NATIVE_HANDLE) ::close(fd_of(handle_));
  handle_ = NO_NATIVE_HANDLE;
}

Result<size_t> PipeReader::read(char* buffer, size_t size) {
  if (handle_ == NO_NATIVE_HANDLE) return fail("la tubería está cerrada");
  // A read cut short by a signal is retried; only other errors fail, and 0 is passed on as the end
  // of output.
  for (;;) {
    ssize_t n = ::read(fd_of(handle_), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

// The source is left with pid -1, so its wait and try_wait fail with no process.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(o.reaped_),
      exit_code_(o.exit_code_),
      stdout_(std::move(o.stdout_)) {}

Child& Child::operator=(Child&& o) noexcept {
  pid_ = std::exchange(o.pid_, -1);
  reaped_ = o.reaped_;
  exit_code_ = o.exit_code_;
  stdout_ = std::move(o.stdout_);
  return *this;
}

Child::~Child() = default;

Result<std::optional<int>> Child::try_wait() {
  // Once reaped, the pid may not be waited for again, so the cached code is returned.
  if (reaped_) return std::optional<int>(exit_code_);
  if (pid_ < 0) return fail("no hay proceso");
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return fail(last_os_error_text());
  if (r == 0) return std::optional<int>();
  reaped_ = true;
  exit_code_ = exit_code_of(status);
  return std::optional<int>(exit_code_);
}

Result<int> Child::wait() {
  if (reaped_) return exit_code_;
  if (pid_ < 0) return fail("no hay proceso");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r >= 0) break;
    if (errno != EINTR) return fail(last_os_error_text());
  }
  reaped_ = true;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

Done Child::terminate(int /*exit_code*/) {
  if (reaped_ || pid_ < 0) return {};
  // ESRCH means no such process is left, which counts as ended. The wait that follows reaps the
  // child, whose code becomes 128 plus SIGKILL.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(last_os_error_text());
  auto w = wait();
  if (!w) return fail(w.error());
  return {};
}

// Moving out leaves an invalid reader behind, so a second call returns one that is not valid().
PipeReader Child::take_stdout() {
  return std::move(stdout_);
}

Result<Child> spawn(const ProcessSpec& launch) {
  if (launch.stdin_mode == Stdio::Pipe)
    return fail("la entrada de un proceso no puede ser una tubería");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes' ends close when this returns, all but the read end of stdout that the child
  // object takes.
  Pipe out, err;
  // A stream routed to Null opens /dev/null in the child, read-only for stdin. A Pipe stream dups
  // the write end onto the target. pipe is null only for stdin, which can never be Pipe here.
  auto route = [&](Stdio mode, int target, Pipe* pipe) -> Done {
    if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (mode == Stdio::Pipe) {
      auto made = make_pipe();
      if (!made) return fail(made.error());
      *pipe = std::move(*made);
      posix_spawn_file_actions_adddup2(&actions, pipe->write_end.get(), target);
    }
    return {};
  };
  Done ok = route(launch.stdin_mode, 0, nullptr);
  if (ok) ok = route(launch.stdout_mode, 1, &out);
  if (ok) ok = route(launch.stderr_mode, 2, &err);
  if (!ok) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(ok.error());
  }
  // File actions run in the order they were added, so the change of folder comes after the stream
  // actions.
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());

  pid_t pid = -1;
  int rc = spawn_with(launch, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  Child child;
  child.pid_ = pid;
  // The write ends close when out and err go out of scope. After that only the child holds
  // writers, so a reader sees the end of output once the child exits.
  if (out.read_end.valid()) child.stdout_ = PipeReader(NativeHandle{out.read_end.release()});
  return child;
}

Result<CapturedOutput> run_captured(const ProcessSpec& launch) {
  ProcessSpec s = launch;
  s.stdout_mode = Stdio::Pipe;
  s.stderr_mode = Stdio::Pipe;
  // Two pipes must be read together, or a child that fills one would block.
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (s.stdin_mode == Stdio::Null)
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), 2);
  if (!s.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, s.cwd.c_str());
  pid_t pid = -1;
  int rc = spawn_with(s, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends close right after the spawn, whether or not it worked; otherwise the
  // reads below would never reach the end.
  out->write_end.reset();
  err->write_end.reset();
  if (rc != 0) return fail(os_error_text(rc));
  CapturedOutput result;
  UniqueFd* ends[2] = {&out->read_end, &err->read_end};
  pollfd fds[2] = {{ends[0]->get(), POLLIN, 0}, {ends[1]->get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts the streams not yet at their end; the loop stops when both are closed.
  int open_count = 2;
  std::string read_error;
  char buf[65536];
  while (open_count > 0) {
    // A timeout of -1 waits without limit, and a poll interrupted by a signal is simply repeated.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = last_os_error_text();
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are treated as readable, so the last read returns 0 or an error and
      // that stream gets closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        if (n < 0) read_error = last_os_error_text();
        ends[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // After a poll failure, the ends still open are closed, so a child still writing is not left
  // blocked on a full pipe while this waits.
  for (UniqueFd* end : ends) end->reset();
  int status = 0;
  // The child is reaped even when reading failed, so it leaves no zombie, and only then is the
  // read error reported.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  if (!read_error.empty()) return fail(read_error);
  result.exit_code = exit_code_of(status);
  return result;
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  // /proc/self/exe is a Linux procfs link; where it does not exist the error message is returned.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

int current_pid() {
  return static_cast<int>(::getpid());
}

Done spawn_detached(const ProcessSpec& launch) {
  auto child = spawn(launch);
  if (!child) return fail(child.error());
  // Reap it in the background so that it leaves no zombie behind.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

}  // namespace qvl
