// The native floor of a page's api call: the same engine function called from a C++ loop with
// libcurl alone, a new handle and so a new connection for every call (as the shell makes them),
// with INFLIGHT calls under way at a time. Used by api_window_bench.py.
//
//   api_floor PORT NAME ARGS_JSON CALLS INFLIGHT
//
// Prints the wall time per call in microseconds (total time divided by the calls).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool call(const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  bool ok = curl_easy_perform(h) == CURLE_OK && !reply.empty();
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s PORT NAME ARGS_JSON CALLS INFLIGHT\n", argv[0]);
    return 2;
  }
  const std::string url = std::string("http://127.0.0.1:") + argv[1] + "/api/" + argv[2];
  const std::string body = argv[3];
  const int calls = std::atoi(argv[4]);
  const int inflight = std::max(1, std::atoi(argv[5]));
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    while (next.fetch_add(1) < calls) {
      if (!call(url, body)) failed = true;
    }
  };
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < inflight; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  double took =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (failed) {
    std::fprintf(stderr, "a call failed\n");
    return 1;
  }
  std::printf("%.1f\n", took / calls);
  curl_global_cleanup();
  return 0;
}
