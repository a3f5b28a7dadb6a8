// Download throughput: download_with_progress against the curl command-line tool fetching the
// same body from the same loopback server, in alternating rounds (ours, curl, ours, curl, ...).
//
// Both are timed over the transfer alone: ours around the call, curl by its own total time
// (-w %{time_total}), so curl's process start is not counted against it. Our status reports take
// the real road: set_status stores each one and emits "estado" through the framework's event hub
// to one listening page frame, where a flushing thread (standing in for the main loop) makes the
// page's batches; only the hand-over to a web view is left out.
// Goal: ours at least 0.95 times curl's throughput (medians).
//
//   download_bench [MiB] [rounds]     (defaults: 256 MiB, 7 rounds of each)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/provision.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "platform/webview/events.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr double GOAL = 0.95;

/// An application whose events go through the framework's event hub to one listening frame; a
/// thread of its own flushes the hub whenever it is woken, as the main loop does.
class HubApp : public qvl::AppCore {
 public:
  HubApp() : hub_([this] { wake(); }) {
    hub_.add_webview(1, "main", "main");
    hub_.listen(1, 1, "estado", qvl::webview::EventTarget{});
    flusher_ = std::thread([this] { run(); });
  }
  ~HubApp() override { finish(); }

  /// Stops the flushing thread once everything emitted has been flushed; gives the number of
  /// status events that reached the page's batches.
  uint64_t finish() {
    if (flusher_.joinable()) {
      {
        std::lock_guard l(m_);
        stopping_ = true;
      }
      cv_.notify_one();
      flusher_.join();
    }
    return delivered_;
  }
  qvl::Done emit(const std::string& event, const qvl::Json& payload) override {
    return hub_.emit(qvl::webview::EventTarget{}, event, payload);
  }
  std::shared_ptr<qvl::WindowCore> window(const std::string&) override { return nullptr; }
  qvl::Result<fs::path> resource_dir() override { return qvl::fail("none"); }
  qvl::Result<fs::path> local_data_dir() override { return qvl::fail("none"); }

 private:
  void wake() {
    {
      std::lock_guard l(m_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  void run() {
    for (;;) {
      {
        std::unique_lock l(m_);
        cv_.wait(l, [this] { return woken_ || stopping_; });
        if (!woken_ && stopping_) return;
        woken_ = false;
      }
      hub_.flush([this](std::vector<qvl::webview::EventHub::Batch>& batches) {
        static const std::string entry = "[\"estado\",";
        for (const auto& batch : batches) {
          for (size_t at = batch.json.find(entry); at != std::string::npos;
               at = batch.json.find(entry, at + entry.size()))
            ++delivered_;
        }
      });
    }
  }

  qvl::webview::EventHub hub_;
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false, stopping_ = false;
  uint64_t delivered_ = 0;  // the flushing thread's own until it is joined
  std::thread flusher_;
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

/// curl's own transfer time in seconds, or a negative value when it failed.
double curl_download(const std::string& url, const fs::path& file, const std::string& ca_file) {
  qvl::ProcessSpec launch{.program = "curl",
                          .args = {"-s", "-f", "-o", file.string(), "-w", "%{time_total}"}};
  if (!ca_file.empty()) {
    launch.args.push_back("--cacert");
    launch.args.push_back(ca_file);
  }
  launch.args.push_back(url);
  auto ran = qvl::run_captured(launch);
  if (!ran || ran->exit_code != 0) return -1;
  return std::atof(ran->out.c_str());
}

struct Spread {
  double median, low, high;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

/// The ratio of the median throughputs, ours over curl's, or a negative value on failure.
template <class ServerT>
double compare(const char* transport, ServerT& server, uint64_t size, int rounds,
               const qvl::Settings& settings) {
  serve_body(server, size);
  qvl::test::Loopback<ServerT> loop(server);
  qvl::test::TempDir dir;
  const std::string url = loop.url("/body");
  const double mib = static_cast<double>(size) / 1048576.0;

  std::vector<double> ours, curl;
  uint64_t reports = 0;  // of the last round
  for (int round = 0; round < rounds; ++round) {
    {
      auto hub_app = std::make_shared<HubApp>();
      qvl::AppHandle app(hub_app);
      auto start = std::chrono::steady_clock::now();
      auto done = qvl::download_with_progress(app, settings, url, dir / "ours.bin", "Descargando");
      double took = Seconds(std::chrono::steady_clock::now() - start).count();
      if (!done || fs::file_size(dir / "ours.bin") != size) {
        std::printf("%s: our download failed: %s\n", transport,
                    done ? "wrong size" : done.error().c_str());
        return -1;
      }
      ours.push_back(mib / took);
      reports = hub_app->finish();
    }
    double took = curl_download(url, dir / "curl.bin", settings.ca_file);
    if (took <= 0 || fs::file_size(dir / "curl.bin") != size) {
      std::printf("%s: curl failed\n", transport);
      return -1;
    }
    curl.push_back(mib / took);
  }

  Spread a = spread_of(ours), b = spread_of(curl);
  std::printf("%s, %.0f MiB, %d alternating rounds each (MiB/s, median and range):\n", transport,
              mib, rounds);
  std::printf("  download_with_progress  %8.1f  (%.1f..%.1f), %llu status reports to the page\n",
              a.median, a.low, a.high, static_cast<unsigned long long>(reports));
  std::printf("  curl -o                 %8.1f  (%.1f..%.1f)\n", b.median, b.low, b.high);
  return a.median / b.median;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const uint64_t size = mib * 1048576;

  // Plain HTTP is the fair comparison of the two clients: on loopback the TLS work of the test
  // server, not either client, would set the pace.
  httplib::Server plain;
  double plain_ratio = compare("plain http on loopback", plain, size, rounds, qvl::Settings{});

  // The real road for reference: HTTPS with the test authority, certificate checked by both.
  const auto& tls = qvl::test::test_tls();
  httplib::SSLServer secure(tls.server_cert.c_str(), tls.server_key.c_str());
  qvl::Settings settings;
  settings.ca_file = tls.ca_file;
  double tls_ratio = compare("https on loopback", secure, size, rounds, settings);
  if (plain_ratio < 0 || tls_ratio < 0) return 1;
  std::printf("ratio ours / curl (medians): %.3f plain, %.3f https (goal >= %.2f: %s)\n",
              plain_ratio, tls_ratio, GOAL,
              plain_ratio >= GOAL && tls_ratio >= GOAL ? "met" : "NOT met");
  return 0;
}
