/*
 * Implements the loopback TCP classes on POSIX sockets, keeping each descriptor in a NativeHandle.
 * Listeners come from listen_on, which keeps the new socket in a UniqueFd until bind and listen
 * succeed; accept, read and write retry on EINTR and report other errors as the system's text.
 * Both classes close their socket when destroyed and when move-assigned, before taking the
 * other's. On a closed object each setting, read, write and port query fails with the text of
 * EBADF, and try_accept gives nothing.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net.h"
#include "platform/os_error.h"
#include "platform/unique_fd_posix.h"

namespace qvl::net {
namespace {

// The handle holds an int descriptor, so the cast back is exact.
int fd_of(NativeHandle socket) {
  return static_cast<int>(socket);
}

// Resetting the handle makes a later close, or the destructor after close(), do nothing.
void close_socket(NativeHandle& socket) {
  if (socket != NO_NATIVE_HANDLE) ::close(fd_of(socket));
  socket = NO_NATIVE_HANDLE;
}

Done set_nonblocking_flag(int fd, bool nonblocking) {
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // stay.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return fail(last_os_error_text());
  flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return fail(last_os_error_text());
  return {};
}

/// Binds and listens; the socket is closed again on any failure.
Result<NativeHandle> listen_on(int family, const sockaddr* address, socklen_t length,
                               bool v6_only) {
  // Close-on-exec keeps the port from living on in the programs the shell starts.
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(last_os_error_text());
  if (v6_only) {
    int one = 1;
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
      return fail(last_os_error_text());
  }
  if (::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return fail(last_os_error_text());
  return NativeHandle{fd.release()};
}

}  // namespace

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept {
  // The check keeps a self-move from closing the socket it would then keep.
  if (this != &o) {
    close();
    socket_ = std::exchange(o.socket_, NO_NATIVE_HANDLE);
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  close();
}

void TcpConnection::close() {
  close_socket(socket_);
}

Done TcpConnection::set_blocking() {
  if (socket_ == NO_NATIVE_HANDLE) return fail(os_error_text(EBADF));
  return set_nonblocking_flag(fd_of(socket_), false);
}

Done TcpConnection::set_read_timeout(std::chrono::milliseconds timeout) {
  if (socket_ == NO_NATIVE_HANDLE) return fail(os_error_text(EBADF));
  timeval tv{};
  // Milliseconds are split into seconds and microseconds: 2500 ms gives 2 s and 500000 us; zero in
  // both means SO_RCVTIMEO waits without limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(fd_of(socket_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return fail(last_os_error_text());
  }
  return {};
}

Result<std::string> TcpConnection::read_once(size_t max) {
  if (socket_ == NO_NATIVE_HANDLE) return fail(os_error_text(EBADF));
  // The buffer is sized to max and shrunk to what arrived; with max 0 the result is "", as for a
  // finished peer.
  std::string buffer(max, '\0');
  for (;;) {
    ssize_t n = ::recv(fd_of(socket_), buffer.data(), max, 0);
    if (n >= 0) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    // A signal interrupting the wait retries; a lapsed read time-out fails with the system's text.
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Done TcpConnection::write_all(std::string_view bytes) {
  if (socket_ == NO_NATIVE_HANDLE) return fail(os_error_text(EBADF));
  while (!bytes.empty()) {
    // send may take only part of the data, so the loop drops what went and sends the rest;
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error rather than SIGPIPE.
    ssize_t n = ::send(fd_of(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    close();
    socket_ = std::exchange(o.socket_, NO_NATIVE_HANDLE);
  }
  return *this;
}

TcpListener::~TcpListener() {
  close();
}

void TcpListener::close() {
  close_socket(socket_);
}

Result<TcpListener> TcpListener::listen_loopback_v4(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto fd = listen_on(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, false);
  if (!fd) return fail(fd.error());
  return TcpListener(*fd);
}

Result<TcpListener> TcpListener::listen_loopback_v6(uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  auto fd = listen_on(AF_INET6, reinterpret_cast<const sockaddr*>(&address), sizeof address, true);
  if (!fd) return fail(fd.error());
  return TcpListener(*fd);
}

Result<uint16_t> TcpListener::local_port() const {
  if (socket_ == NO_NATIVE_HANDLE) return fail(os_error_text(EBADF));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(socket_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(last_os_error_text());
  }
  // The family says which structure holds the port; both are turned from network byte order.
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return fail(os_error_text(EAFNOSUPPORT));
}

Done TcpListener::set_nonblocking() {
  if (socket_ == NO_NATIVE_HANDLE) return fail(os_error_text(EBADF));
  return set_nonblocking_flag(fd_of(socket_), true);
}

std::optional<TcpConnection> TcpListener::try_accept() {
  if (socket_ == NO_NATIVE_HANDLE) return std::nullopt;
  for (;;) {
    // On a non-blocking listener with no connection waiting, accept4 fails with EAGAIN or
    // EWOULDBLOCK and this gives nothing, as for any other error; SOCK_CLOEXEC keeps the accepted
    // socket from programs the shell starts.
    int fd = ::accept4(fd_of(socket_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpConnection(fd);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace qvl::net
