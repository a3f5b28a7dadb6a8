/*
 * Shared test helpers: uniquely named temporary folders removed on destruction, whole-file binary
 * reads and writes, and certificates made once per process for the HTTPS tests, by a script on
 * Unix or from files prepared in the build folder on Windows.
 */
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
    // create_directory returns false when the name is taken, so the loop draws another random
    // number.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first so that folders a test made read-only can still be
  // emptied; errors go to `ec`, keeping the destructor from throwing.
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
TestTls make_tls() {
  // Never deleted, so the certificate files outlive every test in the process.
  static TempDir* dir = new TempDir();  // lives as long as the process
  const std::string d = dir->path().string();
  const std::string cmd =
      "bash '" QUORVEL_SOURCE_DIR "/tests/support/make_test_tls.sh' '" + d + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
  return TestTls{d + "/ca.pem", d + "/ca-server.pem", d + "/ca-server.key", d + "/other-server.pem",
                 d + "/other-server.key"};
}
#endif

}  // namespace

const TestTls& test_tls() {
  // Made on the first call only; if make_tls throws, the static stays unmade and the next call
  // tries again.
  static const TestTls tls = make_tls();
  return tls;
}

Json json(const std::string& text) {
  return parse_json(text).value();
}

}  // namespace qvl::test
