#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qvl::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    auto p = fs::temp_directory_path() /
             ("qvl-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {

#if defined(_WIN32)
// No openssl tool runs inside Wine or on a stock Windows: the tests' ctest fixture makes the
// files beforehand with tests/support/make_test_tls.sh, into the build folder.
TestTls make_tls() {
  const std::string d = QUORVEL_BINARY_DIR "/test-tls";
  if (!fs::exists(fs::path(d) / "other-server.key")) {
    throw std::runtime_error("no test certificates in " + d +
                             ": run the tests through ctest, or tests/support/make_test_tls.sh");
  }
  return TestTls{d + "/ca.pem", d + "/ca-server.pem", d + "/ca-server.key", d + "/other-server.pem",
                 d + "/other-server.key"};
}
#else
void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + cmd);
  }
}

TestTls make_tls() {
  static TempDir* dir = new TempDir();  // lives as long as the process
  auto d = dir->path().string();
  auto ext = d + "/san.ext";
  write_file(ext,
             "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
             "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  // P-256 keys: made in a millisecond, where an RSA key took a quarter of a second or more, and
  // every test process that serves HTTPS makes four.
  const std::string new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (std::string ca : {"ca", "other"}) {
    run("openssl req -x509 " + new_key + " -days 2 -subj /CN=qvl-test-" + ca + " -keyout " + d +
        "/" + ca + ".key -out " + d + "/" + ca + ".pem");
    run("openssl req " + new_key + " -subj /CN=127.0.0.1 -keyout " + d + "/" + ca +
        "-server.key -out " + d + "/" + ca + "-server.csr");
    run("openssl x509 -req -days 2 -in " + d + "/" + ca + "-server.csr -CA " + d + "/" + ca +
        ".pem -CAkey " + d + "/" + ca + ".key -CAcreateserial -extfile " + ext + " -out " + d +
        "/" + ca + "-server.pem");
  }
  return TestTls{d + "/ca.pem", d + "/ca-server.pem", d + "/ca-server.key", d + "/other-server.pem",
                 d + "/other-server.key"};
}
#endif

}  // namespace

const TestTls& test_tls() {
  static const TestTls tls = make_tls();
  return tls;
}

Json json(const std::string& text) {
  return parse_json(text).value();
}

}  // namespace qvl::test
