#pragma once
/// Loopback TCP: listeners on 127.0.0.1 and ::1, non-blocking accept, and the accepted
/// connection's blocking read with a time-out. Nothing here listens beyond the loopback addresses.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_handle.h"
#include "platform/result.h"

namespace qvl::net {

/// One TCP connection. Closes its socket when dropped.
class TcpConnection {
 public:
  TcpConnection() = default;
  /// Takes ownership of a connected socket.
  explicit TcpConnection(NativeHandle socket) : socket_(socket) {}
  TcpConnection(TcpConnection&& o) noexcept : socket_(std::exchange(o.socket_, NO_NATIVE_HANDLE)) {}
  TcpConnection& operator=(TcpConnection&& o) noexcept;
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  Done set_blocking();
  /// A read that waits longer than `timeout` fails; zero waits without limit.
  Done set_read_timeout(std::chrono::milliseconds timeout);
  /// One read of at most `max` bytes: whatever has arrived, "" when the peer has finished.
  Result<std::string> read_once(size_t max);
  /// Writes every byte (a peer that has gone away is a failure, never a signal).
  Done write_all(std::string_view bytes);
  void close();
  bool is_open() const { return socket_ != NO_NATIVE_HANDLE; }

 private:
  NativeHandle socket_ = NO_NATIVE_HANDLE;
};

/// A listening TCP socket on a loopback address. Closes it when dropped.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& o) noexcept : socket_(std::exchange(o.socket_, NO_NATIVE_HANDLE)) {}
  TcpListener& operator=(TcpListener&& o) noexcept;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  /// Listens on 127.0.0.1; port 0 lets the system choose one.
  static Result<TcpListener> listen_loopback_v4(uint16_t port);
  /// Listens on ::1 alone (no IPv4-mapped addresses), for example on the port of a v4 listener.
  static Result<TcpListener> listen_loopback_v6(uint16_t port);

  Result<uint16_t> local_port() const;
  Done set_nonblocking();
  /// A waiting connection; nothing when none is waiting or the accept failed.
  std::optional<TcpConnection> try_accept();
  void close();
  bool is_open() const { return socket_ != NO_NATIVE_HANDLE; }

 private:
  explicit TcpListener(NativeHandle socket) : socket_(socket) {}
  NativeHandle socket_ = NO_NATIVE_HANDLE;
};

}  // namespace qvl::net
