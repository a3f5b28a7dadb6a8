#pragma once
/// The client side of loopback TCP, for tests (the test-only library quorvel_platform_testing):
/// the program itself only listens.
#include <cstdint>
#include <string_view>

#include "platform/net.h"
#include "platform/result.h"

namespace qvl::net {

/// Connects to a loopback listener ("127.0.0.1" or "::1").
Result<TcpConnection> connect_loopback(std::string_view address, uint16_t port);

}  // namespace qvl::net
