#pragma once
/// Shared helpers of the tests: temporary folders, a test certificate authority, file I/O.
#include <filesystem>
#include <string>

#include "platform/json.h"

namespace qvl::test {

/// A fresh folder under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// A certificate authority made for this test process, and a server certificate it signed for
/// 127.0.0.1, ::1 and localhost. Made once per process.
struct TestTls {
  std::string ca_file;
  std::string server_cert;
  std::string server_key;
  /// A second authority's server certificate, which `ca_file` does not trust.
  std::string untrusted_cert;
  std::string untrusted_key;
};
const TestTls& test_tls();

std::string read_file(const std::filesystem::path& p);
/// `text` parsed as JSON; a test's own literal, so a parse failure throws and fails the test.
Json json(const std::string& text);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace qvl::test
