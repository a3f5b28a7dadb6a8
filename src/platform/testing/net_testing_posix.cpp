/*
 * Opens a TCP connection to a loopback listener over IPv4 or IPv6 for tests, then gives the
 * connected socket to a TcpConnection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/testing/net_testing.h"
#include "platform/unique_fd_posix.h"

namespace qvl::net {

Result<TcpConnection> connect_loopback(std::string_view address, uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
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
    // Any other text, including a name such as "localhost" or another address, is refused with the
    // address-family error and is never resolved.
    return fail(os_error_text(EAFNOSUPPORT));
  }
  // The UniqueFd closes the socket on each failure return, and release() at the end passes
  // ownership to the connection.
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(last_os_error_text());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0)
    return fail(last_os_error_text());
  return TcpConnection(NativeHandle{fd.release()});
}

}  // namespace qvl::net
