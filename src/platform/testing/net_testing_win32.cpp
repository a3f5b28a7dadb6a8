/*
 * Opens a TCP connection to a loopback listener over IPv4 or IPv6 for tests, using Winsock. The
 * address text is checked first, then Winsock is started, and then a socket is created, wrapped in
 * a TcpConnection and connected.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include "platform/testing/net_testing.h"
#include "platform/win32_text.h"

namespace qvl::net {
namespace {

std::string socket_error_text() {
  return windows_error_text(static_cast<unsigned long>(WSAGetLastError()));
}

}  // namespace

Result<TcpConnection> connect_loopback(std::string_view address, uint16_t port) {
  sockaddr_storage storage{};
  int length = 0;
  int family = 0;
  if (address == "127.0.0.1") {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    family = AF_INET;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else if (address == "::1") {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  } else {
    // Only the two literal loopback texts are accepted, and any other text fails before Winsock is
    // started.
    return fail(windows_error_text(WSAEAFNOSUPPORT));
  }
  // Winsock counts its starts; this one stays up for the life of the test program.
  WSADATA data;
  if (int started = WSAStartup(MAKEWORD(2, 2), &data); started != 0)
    return fail(windows_error_text(static_cast<unsigned long>(started)));
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket from being inherited by child processes.
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(socket_error_text());
  // The socket is wrapped before connect, so it already belongs to the connection object if
  // connect fails.
  TcpConnection connection(static_cast<NativeHandle>(s));
  if (connect(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    // The error text is built before the local connection is destroyed, so WSAGetLastError still
    // reports the failure from connect.
    return fail(socket_error_text());
  }
  return connection;
}

}  // namespace qvl::net
