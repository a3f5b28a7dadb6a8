#pragma once
/// A cpp-httplib server (plain or TLS) on 127.0.0.1 at a port the system chose, run on its own
/// thread for the life of the object.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace qvl::test {

#if defined(__SANITIZE_THREAD__)
/// The system's cpp-httplib is built without ThreadSanitizer. It fills a function-local static
/// (the set of request methods) on the first request it reads, and its other workers later read
/// that static without a call the sanitizer can see, which it takes for a race. One request
/// served by a throwaway server before any test's server starts orders that first use before
/// every later one: its reply reaches this thread, which then starts the servers' threads.
inline void fill_httplib_statics() {
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client client("127.0.0.1", port);
    (void)client.Get("/");
    server.stop();
    thread.join();
  });
}
#else
inline void fill_httplib_statics() {}
#endif

template <class ServerT = httplib::Server>
class Loopback {
 public:
  explicit Loopback(ServerT& server, const char* host = "127.0.0.1") : server_(server) {
    fill_httplib_statics();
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
  /// "http://127.0.0.1:<port>" (or https for a TLS server) followed by `path`. On Windows a TLS
  /// server is "https://localhost:<port>": Schannel matches a certificate's DNS names only, never
  /// its IP addresses.
  std::string url(const std::string& path = "") const {
    constexpr bool tls = !std::is_same_v<ServerT, httplib::Server>;
    return std::string(tls ? "https" : "http") + "://" + url_host(tls) + ":" +
           std::to_string(port_) + path;
  }
  static std::string url_host(bool tls) {
#if defined(_WIN32)
    if (tls) return "localhost";
#endif
    (void)tls;
    return "127.0.0.1";
  }

 private:
  ServerT& server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qvl::test
