/*
 * Tests TcpListener, TcpConnection and connect_loopback on loopback addresses. The tests cover
 * binding to a chosen or system-picked port, non-blocking accept, reads limited by a byte count
 * and a timeout, whole writes, behaviour after close or after the peer leaves, and an IPv6
 * listener sharing the IPv4 port number. The listeners are switched to non-blocking, so
 * accept_soon polls try_accept until a connection lands.
 */
#include "platform/net.h"
#include "platform/testing/net_testing.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvl::net {
namespace {

using namespace std::chrono_literals;

/// Accepts from a non-blocking listener, trying until the connection has landed.
TcpConnection accept_soon(TcpListener& listener) {
  // It makes up to 10000 tries 1 ms apart. On failure it returns a default TcpConnection, which is
  // closed, so the test's later calls fail instead of crashing.
  for (int i = 0; i < 10000; ++i) {
    if (auto c = listener.try_accept()) return std::move(*c);
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "no connection arrived";
  return TcpConnection();
}

bool ipv6_loopback_available() {
  // Opening port 0 on ::1 succeeds only where IPv6 loopback works. The listener is discarded at
  // once.
  return TcpListener::listen_loopback_v6(0).has_value();
}

TEST(TcpListener, ChosenPortAndNothingWaitingMeansNothing) {
  // Port 0 lets the system pick a port, and local_port reports the real, non-zero number.
  auto listener = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(listener) << listener.error();
  auto port = listener->local_port();
  ASSERT_TRUE(port) << port.error();
  EXPECT_NE(*port, 0);
  ASSERT_TRUE(listener->set_nonblocking());
  EXPECT_FALSE(listener->try_accept());
}

TEST(TcpListener, ATakenPortFailsWithTheSystemText) {
  auto first = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(first);
  // Binding the port already held by first must fail with the system's own error text.
  auto second = TcpListener::listen_loopback_v4(*first->local_port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Address already in use");
}

TEST(TcpListener, AClosedListenerRefusesConnections) {
  auto listener = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(listener);
  uint16_t port = *listener->local_port();
  listener->close();
  EXPECT_FALSE(listener->is_open());
  EXPECT_FALSE(listener->try_accept());
  // Once the listener is closed, its port no longer accepts connections.
  EXPECT_FALSE(connect_loopback("127.0.0.1", port));
}

TEST(TcpConnection, OneReadTakesAtMostTheLimitAndWritesGoThroughWhole) {
  auto listener = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->set_nonblocking());
  auto client = connect_loopback("127.0.0.1", *listener->local_port());
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->write_all("GET /?a=1 HTTP/1.1\r\n\r\n"));

  TcpConnection server = accept_soon(*listener);
  ASSERT_TRUE(server.is_open());
  ASSERT_TRUE(server.set_blocking());
  ASSERT_TRUE(server.set_read_timeout(5s));
  // Everything written arrived in one piece, and read_once(4) returns only the first four bytes.
  // The next read gets the rest.
  auto first = server.read_once(4);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "GET ");
  auto rest = server.read_once(8192);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "/?a=1 HTTP/1.1\r\n\r\n");

  std::string big(1 << 20, 'q');
  // A 1 MiB write is done on its own thread because it can outgrow the socket buffers and would
  // wait for the client to read.
  std::thread writer([&] { EXPECT_TRUE(server.write_all(big)); });
  std::string received;
  ASSERT_TRUE(client->set_read_timeout(30s));
  while (received.size() < big.size()) {
    auto chunk = client->read_once(65536);
    ASSERT_TRUE(chunk) << chunk.error();
    // An empty chunk would mean the peer closed early, as the end-of-stream read below shows.
    ASSERT_FALSE(chunk->empty());
    received += *chunk;
  }
  writer.join();
  EXPECT_EQ(received, big);

  server.close();
  // After the server closes, a read succeeds with an empty string, which marks the end of the
  // stream.
  auto end = client->read_once(16);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "");
}

TEST(TcpConnection, AReadWithNothingArrivingFailsAfterItsTimeout) {
  auto listener = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(listener);
  auto client = connect_loopback("127.0.0.1", *listener->local_port());
  ASSERT_TRUE(client);
  TcpConnection server = accept_soon(*listener);
  ASSERT_TRUE(server.set_read_timeout(20ms));
  // No data is sent, so the 20 ms read timeout must produce a failure.
  EXPECT_FALSE(server.read_once(8192));
}

TEST(TcpConnection, WritingToAPeerThatLeftFailsWithoutEndingTheProcess) {
  auto listener = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(listener);
  auto client = connect_loopback("127.0.0.1", *listener->local_port());
  ASSERT_TRUE(client);
  TcpConnection server = accept_soon(*listener);
  ASSERT_TRUE(client->write_all("unread"));
  client->close();
  Done written;
  // A default Done counts as success. The first writes can still succeed while the system buffers
  // them, so the loop keeps writing until one fails, and the test can only reach the check if the
  // failing write did not end the process.
  for (int i = 0; i < 100 && written; ++i) written = server.write_all("HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_FALSE(written);
}

TEST(TcpConnection, AClosedConnectionFailsEveryOperation) {
  // A default-constructed connection is closed, and every operation on it fails.
  TcpConnection none;
  EXPECT_FALSE(none.is_open());
  EXPECT_FALSE(none.set_blocking());
  EXPECT_FALSE(none.set_read_timeout(1s));
  EXPECT_FALSE(none.read_once(1));
  EXPECT_FALSE(none.write_all("x"));
}

TEST(TcpListener, Ipv6LoopbackSharesTheIpv4Port) {
  if (!ipv6_loopback_available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto v4 = TcpListener::listen_loopback_v4(0);
  ASSERT_TRUE(v4);
  uint16_t port = *v4->local_port();
  auto v6 = TcpListener::listen_loopback_v6(port);
  ASSERT_TRUE(v6) << v6.error();
  EXPECT_EQ(*v6->local_port(), port);
  ASSERT_TRUE(v4->set_nonblocking());
  ASSERT_TRUE(v6->set_nonblocking());

  // The connection to ::1 must land on the IPv6 listener only, and the IPv4 listener stays empty.
  auto client = connect_loopback("::1", port);
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->write_all("six"));
  TcpConnection server = accept_soon(*v6);
  EXPECT_FALSE(v4->try_accept());
  ASSERT_TRUE(server.set_read_timeout(5s));
  EXPECT_EQ(server.read_once(8192).value_or(""), "six");

  // The IPv6 listener now holds the port, so a second IPv6 listen on it fails.
  EXPECT_FALSE(TcpListener::listen_loopback_v6(port)) << "the port is taken on ::1";
}

TEST(ConnectLoopback, OnlyTheLoopbackAddressesAreKnown) {
  // A host name and a non-loopback address are both refused.
  EXPECT_FALSE(connect_loopback("localhost", 80));
  EXPECT_FALSE(connect_loopback("10.0.0.1", 80));
}

}  // namespace
}  // namespace qvl::net
