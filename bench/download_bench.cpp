// Download throughput: download_with_progress (a status report after every read) against the
// curl command-line tool fetching the same body from the same loopback server, in the same run.
// Goal: ours at least 0.95 times curl's throughput.
//
//   download_bench [MiB] [rounds]     (defaults: 256 MiB, best of 3 rounds)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/provision.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

/// Counts the status events and drops them, the way a window with no page listening would.
class CountingApp : public qvl::AppCore {
 public:
  qvl::Done emit(const std::string&, const qvl::Json&) override {
    ++events;
    return {};
  }
  std::shared_ptr<qvl::WindowCore> window(const std::string&) override { return nullptr; }
  qvl::Result<fs::path> resource_dir() override { return qvl::fail("none"); }
  qvl::Result<fs::path> local_data_dir() override { return qvl::fail("none"); }
  std::atomic<uint64_t> events{0};
};

/// Serves `size` bytes at "/body" with a Content-Length, from one reused block.
void serve_body(httplib::Server& server, uint64_t size) {
  static const std::string block(1 << 20, 'q');
  server.Get("/body", [size](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               size_t at = offset % block.size();
                               size_t n = std::min(length, block.size() - at);
                               return sink.write(block.data() + at, n);
                             });
  });
}

/// The best (shortest) of `rounds` runs, or a negative value when a run failed.
double best_of(int rounds, const std::function<bool()>& run) {
  double best = -1;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    double took = Seconds(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || took < best) best = took;
  }
  return best;
}

bool curl_download(const std::string& url, const fs::path& file, const std::string& ca_file) {
  qvl::ProcessSpec launch{.program = "curl", .args = {"-s", "-f", "-o", file.string()}};
  if (!ca_file.empty()) {
    launch.args.push_back("--cacert");
    launch.args.push_back(ca_file);
  }
  launch.args.push_back(url);
  auto child = qvl::spawn(launch);
  if (!child) return false;
  auto code = child->wait();
  return code && *code == 0;
}

template <class ServerT>
int compare(const char* transport, ServerT& server, uint64_t size, int rounds,
            const qvl::Settings& settings) {
  serve_body(server, size);
  qvl::test::Loopback<ServerT> loop(server);
  qvl::test::TempDir dir;
  const std::string url = loop.url("/body");
  auto counting = std::make_shared<CountingApp>();
  qvl::AppHandle app(counting);

  std::string failure;
  double ours = best_of(rounds, [&] {
    auto done = qvl::download_with_progress(app, settings, url, dir / "ours.bin", "Descargando");
    if (!done) failure = done.error();
    return done && fs::file_size(dir / "ours.bin") == size;
  });
  double curl = best_of(rounds, [&] {
    return curl_download(url, dir / "curl.bin", settings.ca_file) &&
           fs::file_size(dir / "curl.bin") == size;
  });
  if (ours < 0 || curl < 0) {
    std::printf("%s: a download failed (ours: %s)\n", transport,
                failure.empty() ? (ours < 0 ? "wrong size" : "ok") : failure.c_str());
    return 1;
  }
  const double mib = static_cast<double>(size) / 1048576.0;
  const double ratio = (mib / ours) / (mib / curl);
  std::printf("%s, %.0f MiB, best of %d:\n", transport, mib, rounds);
  std::printf("  download_with_progress  %8.1f MiB/s  (%.3f s, %llu status reports)\n", mib / ours,
              ours, static_cast<unsigned long long>(counting->events.load() / rounds));
  std::printf("  curl -o                 %8.1f MiB/s  (%.3f s)\n", mib / curl, curl);
  std::printf("  ratio ours/curl         %8.3f  (goal >= 0.95: %s)\n", ratio,
              ratio >= 0.95 ? "met" : "NOT met");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const uint64_t size = mib * 1048576;

  // Plain HTTP first: on loopback the TLS work of the test server, not either client, would
  // set the pace, so this is the fair comparison of the two clients.
  httplib::Server plain;
  int status = compare("plain http on loopback", plain, size, rounds, qvl::Settings{});

  // The real path for reference: HTTPS with the test authority, certificate checked by both.
  const auto& tls = qvl::test::test_tls();
  httplib::SSLServer secure(tls.server_cert.c_str(), tls.server_key.c_str());
  qvl::Settings settings;
  settings.ca_file = tls.ca_file;
  status |= compare("https on loopback", secure, size, rounds, settings);
  return status;
}
