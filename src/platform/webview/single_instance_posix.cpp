#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/os_error.h"
#include "platform/unique_fd_posix.h"

namespace qvl::webview {
namespace {

/// The most a second start may send; argument lists are far smaller.
constexpr size_t MAX_HANDOVER_BYTES = 1 << 20;
/// How long the running copy waits for a later copy to speak.
constexpr int PEER_TIMEOUT_MS = 2000;
/// The whole hand-over of a later copy: reaching the running copy (which may hold the lock but not
/// listen yet, or be stopped with its queue full), sending, and its answer. A later copy must end
/// whatever the running copy does.
constexpr auto HANDOVER_TIMEOUT = std::chrono::seconds(2);
/// Pause between two tries to reach a copy that does not take connections yet.
constexpr auto RECONNECT_PAUSE = std::chrono::milliseconds(20);

using Deadline = std::chrono::steady_clock::time_point;

std::string errno_text(const std::string& what) {
  return what + ": " + last_os_error_text();
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

/// Waits for `fd` to become readable; false on time-out or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

int ms_until(Deadline deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/// Waits until `fd` is ready for `events`, at most until `deadline`.
bool wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms_until(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

bool send_all(int fd, const std::string& data, Deadline deadline) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/// A connection to the copy that listens at `addr`, or none once `deadline` has passed. A copy
/// that is not listening yet, or whose queue is full, is tried again after a pause.
UniqueFd connect_before(const sockaddr_un& addr, Deadline deadline) {
  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    int err = errno;
    if (err == EINPROGRESS) {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (wait_ready(fd.get(), POLLOUT, deadline) &&
          ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0)
        return fd;
      return {};
    }
    fd.reset();
    bool not_yet = err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
    if (!not_yet || ms_until(deadline) == 0) return {};
    auto left = deadline - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(RECONNECT_PAUSE, left));
  }
}

/// Hands `mine` to the copy that listens at `socket_path`; best effort, within HANDOVER_TIMEOUT.
void hand_over(const std::filesystem::path& socket_path, const SecondStart& mine) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return;
  const Deadline deadline = std::chrono::steady_clock::now() + HANDOVER_TIMEOUT;
  UniqueFd fd = connect_before(addr, deadline);
  if (!fd.valid()) return;
  if (send_all(fd.get(), write_json_compact(second_start_json(mine)), deadline)) {
    ::shutdown(fd.get(), SHUT_WR);
    // The running copy answers one byte once it has taken the start over.
    if (wait_ready(fd.get(), POLLIN, deadline)) {
      char ack;
      (void)::recv(fd.get(), &ack, 1, MSG_DONTWAIT);
    }
  }
}

}  // namespace

Result<std::filesystem::path> instance_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime);
  }
  uid_t uid = ::getuid();
  std::filesystem::path dir = "/tmp/" + identifier + "-" + std::to_string(uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(dir.string()));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text(dir.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return fail(dir.string() + ": la carpeta no es privada de este usuario");
  return dir;
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::claim(const std::filesystem::path& dir,
                                                            const std::string& identifier,
                                                            const SecondStart& mine,
                                                            OnSecondStart on_second) {
  std::filesystem::path lock_path = dir / (identifier + ".lock");
  std::filesystem::path socket_path = dir / (identifier + ".sock");
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return fail(errno_text(lock_path.string()));
  int r;
  do {
    r = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != EWOULDBLOCK) return fail(errno_text(lock_path.string()));
    lock.reset();
    hand_over(socket_path, mine);
    return std::unique_ptr<InstanceGuard>();
  }

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  guard->lock_fd_ = lock.release();
  guard->on_second_ = std::move(on_second);
  // We hold the lock, so a socket left here belongs to a copy that has ended.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.valid() && fill_address(socket_path, addr) &&
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(listener.get(), 8) == 0) {
    ::chmod(socket_path.c_str(), 0600);
    guard->listen_fd_ = listener.release();
    guard->socket_path_ = socket_path;
    guard->thread_ = std::thread([g = guard.get()] { g->serve(); });
  }
  // Otherwise later copies will not reach us; they still end, so the guard keeps its promise.
  return guard;
}

void InstanceGuard::serve() {
  for (;;) {
    UniqueFd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (stopping_) return;
    if (!conn.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    bool same_user = ::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                     peer.uid == ::getuid();
    std::string text;
    bool complete = false;
    while (same_user && text.size() <= MAX_HANDOVER_BYTES &&
           wait_readable(conn.get(), PEER_TIMEOUT_MS)) {
      char buf[4096];
      ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        complete = true;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    if (complete && text.size() <= MAX_HANDOVER_BYTES) {
      if (auto start = parse_second_start(text)) {
        (void)::send(conn.get(), "1", 1, MSG_NOSIGNAL);
        if (on_second_) on_second_(std::move(*start));
      }
    }
  }
}

InstanceGuard::~InstanceGuard() {
  stopping_ = true;
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SecondStart own_start() {
  SecondStart start;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) start.args.push_back(arg);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) start.cwd = cwd.string();
  return start;
}

}  // namespace qvl::webview
