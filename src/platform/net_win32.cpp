#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/net.h"
#include "platform/win32_text.h"

namespace qvl::net {
namespace {

SOCKET as_socket(NativeHandle socket) {
  return static_cast<SOCKET>(socket);
}

std::string socket_error_text() {
  return windows_error_text(static_cast<unsigned long>(WSAGetLastError()));
}

std::string closed_socket_text() {
  return windows_error_text(WSAENOTSOCK);
}

// Resets the handle after closing it, so calling this a second time (from close and then the
// destructor) does nothing.
void close_socket(NativeHandle& socket) {
  if (socket != NO_NATIVE_HANDLE) closesocket(as_socket(socket));
  socket = NO_NATIVE_HANDLE;
}

/// Winsock is started once, on first use, and stays up for the life of the process.
Done start_winsock() {
  // The static is initialised once even with several threads racing here, and a failed startup
  // code is kept, so every later call reports the same failure without trying again.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(windows_error_text(static_cast<unsigned long>(started)));
  return {};
}

/// A TCP socket that no program the shell starts inherits.
Result<SOCKET> new_socket(int family) {
  if (auto up = start_winsock(); !up) return fail(up.error());
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socket_error_text());
  return s;
}

Done set_nonblocking_flag(SOCKET s, bool nonblocking) {
  u_long mode = nonblocking ? 1 : 0;
  // FIONBIO takes 1 for non-blocking and 0 for blocking.
  if (ioctlsocket(s, FIONBIO, &mode) != 0) return fail(socket_error_text());
  return {};
}

/// Binds and listens; the socket is closed again on any failure.
Result<NativeHandle> listen_on(int family, const sockaddr* address, int length, bool v6_only) {
  auto s = new_socket(family);
  if (!s) return fail(s.error());
  // The error text is read before closesocket, since that call could replace WSAGetLastError with
  // its own code.
  auto failed = [&] {
    std::string text = socket_error_text();
    closesocket(*s);
    return fail(text);
  };
  // Without it another program could bind the same port with SO_REUSEADDR and take over
  // connections meant for the shell.
  BOOL one = TRUE;
  if (setsockopt(*s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one) != 0) {
    return failed();
  }
  // Only the IPv6 listener sets this, so it takes IPv6 connections alone and leaves IPv4 to the
  // listener from listen_loopback_v4.
  if (v6_only) {
    DWORD on = 1;
    if (setsockopt(*s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) !=
        0) {
      return failed();
    }
  }
  // The || stops at a failed bind, so listen only runs on a bound socket; either failure closes
  // the socket.
  if (bind(*s, address, length) != 0 || listen(*s, SOMAXCONN) != 0) return failed();
  return static_cast<NativeHandle>(*s);
}

/// Waits for the read time-out set on the socket (SO_RCVTIMEO) until something can be read.
/// Windows' recv keeps the limit itself, but Wine's ignores it; waiting here first gives the same
/// limit on both.
Done wait_readable(SOCKET s) {
  DWORD timeout_ms = 0;
  int length = sizeof timeout_ms;
  if (getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout_ms), &length) != 0) {
    return fail(socket_error_text());
  }
  // No time-out is set, so recv may block for as long as it likes.
  if (timeout_ms == 0) return {};
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
  timeval limit{static_cast<long>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000 * 1000)};
  // Winsock ignores the first argument of select; the set holds only this socket.
  int ready = select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) return fail(socket_error_text());
  // select returning 0 means the limit passed with nothing to read, which is reported as
  // WSAETIMEDOUT.
  if (ready == 0) return fail(windows_error_text(WSAETIMEDOUT));
  return {};
}

}  // namespace

TcpConnection& TcpConnection::operator=(TcpConnection&& o) noexcept {
  if (this != &o) {
    close();
    // The self-check keeps close() from shutting the socket that is about to be taken.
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
  if (socket_ == NO_NATIVE_HANDLE) return fail(closed_socket_text());
  return set_nonblocking_flag(as_socket(socket_), false);
}

Done TcpConnection::set_read_timeout(std::chrono::milliseconds timeout) {
  if (socket_ == NO_NATIVE_HANDLE) return fail(closed_socket_text());
  // Winsock takes whole milliseconds; 0 waits without limit, as here.
  DWORD ms =
      static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, ULONG_MAX));
  if (setsockopt(as_socket(socket_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms) != 0) {
    return fail(socket_error_text());
  }
  return {};
}

Result<std::string> TcpConnection::read_once(size_t max) {
  if (socket_ == NO_NATIVE_HANDLE) return fail(closed_socket_text());
  if (auto ready = wait_readable(as_socket(socket_)); !ready) return fail(ready.error());
  // The buffer is sized to max and then shrunk to what recv returned; 0 bytes means the peer
  // closed, which gives an empty string.
  std::string buffer(max, '\0');
  int n =
      recv(as_socket(socket_), buffer.data(), static_cast<int>(std::min<size_t>(max, INT_MAX)), 0);
  if (n == SOCKET_ERROR) return fail(socket_error_text());
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

Done TcpConnection::write_all(std::string_view bytes) {
  if (socket_ == NO_NATIVE_HANDLE) return fail(closed_socket_text());
  // send may accept only part of the bytes, so this loops until the view is empty, dropping what
  // was sent each time.
  while (!bytes.empty()) {
    int n = send(as_socket(socket_), bytes.data(),
                 static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)), 0);
    if (n == SOCKET_ERROR) return fail(socket_error_text());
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
  // INADDR_LOOPBACK is in host order, and htonl puts it in the network order that sin_addr needs.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto s = listen_on(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, false);
  if (!s) return fail(s.error());
  return TcpListener(*s);
}

Result<TcpListener> TcpListener::listen_loopback_v6(uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  auto s = listen_on(AF_INET6, reinterpret_cast<const sockaddr*>(&address), sizeof address, true);
  if (!s) return fail(s.error());
  return TcpListener(*s);
}

// After binding port 0 the system picks a free port, and getsockname reports which one.
Result<uint16_t> TcpListener::local_port() const {
  if (socket_ == NO_NATIVE_HANDLE) return fail(closed_socket_text());
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(as_socket(socket_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(socket_error_text());
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return fail(windows_error_text(WSAEAFNOSUPPORT));
}

Done TcpListener::set_nonblocking() {
  if (socket_ == NO_NATIVE_HANDLE) return fail(closed_socket_text());
  return set_nonblocking_flag(as_socket(socket_), true);
}

std::optional<TcpConnection> TcpListener::try_accept() {
  // A closed listener and every accept failure both give nullopt; on a non-blocking listener that
  // includes having no connection waiting.
  if (socket_ == NO_NATIVE_HANDLE) return std::nullopt;
  SOCKET s = accept(as_socket(socket_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  // The accepted socket takes the listener's non-blocking mode (set_blocking undoes it); it
  // must not pass to the programs the shell starts either.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return TcpConnection(static_cast<NativeHandle>(s));
}

}  // namespace qvl::net
