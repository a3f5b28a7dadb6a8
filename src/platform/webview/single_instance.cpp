/*
 * Keeps one running copy per identifier. claim takes an exclusive, non-blocking flock on
 * <identifier>.lock in the folder from instance_dir. The winner binds <identifier>.sock and runs
 * serve on its own thread. A loser sends its SecondStart over that socket as compact JSON and gets
 * no guard. serve takes connections one at a time: it reads until the peer closes its write side,
 * parses, answers one byte, then runs the callback. The destructor sets stopping_ and shuts the
 * listener down to wake accept4, then joins the thread and removes the socket.
 */
#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qvl::webview {
namespace {

/// The most a second start may send; argument lists are far smaller.
constexpr size_t MAX_HANDOVER_BYTES = 1 << 20;
/// How long a later copy keeps trying to reach a copy that holds the lock but is not yet
/// listening, and how long either side waits for the other to speak.
constexpr auto CONNECT_PATIENCE = std::chrono::seconds(2);
// This bounds each single wait, not a whole exchange: serve waits up to 2000 ms between chunks,
// and hand_over waits that long for the answer byte.
constexpr int PEER_TIMEOUT_MS = 2000;

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // sun_path needs room for the closing NUL, so a path exactly sizeof sun_path bytes long is
  // refused too; claim then skips listening and hand_over gives up.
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
  // A time-out (0) and an error (negative) both give false; any returned event, POLLHUP included,
  // counts as readable, so a peer that hangs up leads recv to return 0.
  return r > 0;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE; a zero-byte send
    // counts as failure so the loop cannot spin.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/// Hands `mine` to the copy that listens at `socket_path`; best effort.
void hand_over(const std::filesystem::path& socket_path, const SecondStart& mine) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return;
  auto deadline = std::chrono::steady_clock::now() + CONNECT_PATIENCE;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Shutting the write side after sending is how the running copy learns the message is whole:
      // its recv sees 0 bytes and only then parses.
      if (write_all(fd, write_json_compact(second_start_json(mine)))) {
        ::shutdown(fd, SHUT_WR);
        // The running copy answers one byte once it has taken the start over.
        if (wait_readable(fd, PEER_TIMEOUT_MS)) {
          char ack;
          (void)::recv(fd, &ack, 1, 0);
        }
      }
      ::close(fd);
      // Once connected there is one attempt only; a failed send or a missing answer still ends the
      // hand-over.
      return;
    }
    int err = errno;
    ::close(fd);
    // ENOENT (no socket file yet) and ECONNREFUSED (nobody listening) mean the lock holder has not
    // reached listen; these are retried every 20 ms until CONNECT_PATIENCE runs out, any other
    // error gives up at once.
    bool not_yet = err == ENOENT || err == ECONNREFUSED;
    if (!not_yet || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Json second_start_json(const SecondStart& start) {
  return Json{{"args", start.args}, {"cwd", start.cwd}};
}

Result<SecondStart> parse_second_start(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& args = json_member(*parsed, "args");
  const Json& cwd = json_member(*parsed, "cwd");
  if (!args.is_array() || !cwd.is_string()) return fail("inicio no válido");
  SecondStart start;
  for (const Json& a : args) {
    if (!a.is_string()) return fail("inicio no válido");
    start.args.push_back(a.get<std::string>());
  }
  start.cwd = cwd.get<std::string>();
  return start;
}

Result<std::filesystem::path> instance_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute XDG_RUNTIME_DIR that names an existing directory is used; anything else falls
  // back to a per-user folder in /tmp.
  if (runtime && *runtime == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime);
  }
  uid_t uid = ::getuid();
  std::filesystem::path dir = "/tmp/" + identifier + "-" + std::to_string(uid);
  // EEXIST is accepted because the folder may already exist from an earlier run or from another
  // user; the lstat check decides whether it is used, and lstat sees a symlink at this name as not
  // a directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(dir.string()));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text(dir.string()));
  // Example: mode 0755 gives 0755 & 077 = 055, nonzero, so the folder is refused; 0700 gives 0 and
  // passes.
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
  // O_NOFOLLOW makes the open fail rather than follow a symlink at the lock path.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text(lock_path.string()));
  int r;
  do {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; the lock lasts
    // while lock_fd_ stays open.
    r = ::flock(lock_fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    ::close(lock_fd);
    // Only EWOULDBLOCK means another copy is running; other flock errors are returned, with errno
    // restored because close may have changed it.
    if (err != EWOULDBLOCK) {
      errno = err;
      return fail(errno_text(lock_path.string()));
    }
    hand_over(socket_path, mine);
    // A successful but empty pointer tells the caller that another copy runs and has been handed
    // this start.
    return std::unique_ptr<InstanceGuard>();
  }

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  guard->lock_fd_ = lock_fd;
  guard->on_second_ = std::move(on_second);
  // We hold the lock, so a socket left here belongs to a copy that has ended.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && fill_address(socket_path, addr) &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
    ::chmod(socket_path.c_str(), 0600);
    guard->listen_fd_ = fd;
    guard->socket_path_ = socket_path;
    // The thread holds a raw pointer to the guard; the destructor joins it before any member is
    // destroyed.
    guard->thread_ = std::thread([g = guard.get()] { g->serve(); });
  } else if (fd >= 0) {
    // Later copies will not reach us; they still end, so the guard keeps its promise.
    ::close(fd);
  }
  return guard;
}

void InstanceGuard::serve() {
  for (;;) {
    // accept4 blocks; the destructor's shutdown makes it return, and stopping_ read right after
    // makes the loop close any new connection and end.
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (stopping_) {
      if (conn >= 0) ::close(conn);
      return;
    }
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Running short of descriptors or memory is waited out in 100 ms pauses; any other accept
      // error ends serving for good.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    // SO_PEERCRED gives the connecting process's uid; a connection from another user is not read
    // and is closed without an answer.
    bool same_user =
        ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
    std::string text;
    bool complete = false;
    // Reading stops once the text passes MAX_HANDOVER_BYTES, so at most one 4096-byte chunk beyond
    // the limit is held, and the size check below then drops it.
    while (same_user && text.size() <= MAX_HANDOVER_BYTES && wait_readable(conn, PEER_TIMEOUT_MS)) {
      char buf[4096];
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        complete = true;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    // Only a peer that closed its write side in time and stayed within the limit is parsed; the
    // answer byte goes out before the callback, so the later copy need not wait for it.
    if (complete && text.size() <= MAX_HANDOVER_BYTES) {
      if (auto start = parse_second_start(text)) {
        (void)::send(conn, "1", 1, MSG_NOSIGNAL);
        if (on_second_) on_second_(std::move(*start));
      }
    }
    ::close(conn);
  }
}

InstanceGuard::~InstanceGuard() {
  stopping_ = true;
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The join comes before close so serve never touches a closed descriptor.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // Closing lock_fd_ releases the flock, so the next copy to start can become the running one.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

SecondStart own_start() {
  SecondStart start;
  // /proc/self/cmdline ends each argument with a NUL, so splitting on '\0' gives the arguments in
  // order, the program first.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) start.args.push_back(arg);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // When the working folder cannot be read, cwd stays empty rather than failing the whole start.
  if (!ec) start.cwd = cwd.string();
  return start;
}

}  // namespace qvl::webview
