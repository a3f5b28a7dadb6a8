#pragma once
/// A cpp-httplib server (plain or TLS) on 127.0.0.1 at a port the system chose, run on its own
/// thread for the life of the object.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace qvl::test {

template <class ServerT = httplib::Server>
class Loopback {
 public:
  explicit Loopback(ServerT& server, const char* host = "127.0.0.1") : server_(server) {
    // Replies go out in two writes (head, then body); without this the second one waits for the
    // client's delayed acknowledgement, some 40 ms a request.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port(host);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Loopback() {
    server_.stop();
    thread_.join();
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" (or https for a TLS server) followed by `path`.
  std::string url(const std::string& path = "") const {
    constexpr bool tls = !std::is_same_v<ServerT, httplib::Server>;
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  ServerT& server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qvl::test
