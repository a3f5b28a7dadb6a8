#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "test_support.h"

namespace qvl {
namespace {

/// Ignored signals would pass to a child through exec; a child must start with the defaults.
TEST(Process, ChildrenStartWithDefaultSignalDispositions) {
  test::TempDir dir;
  const auto out = dir.path() / "ignored.txt";
  // The child writes its own set of ignored signals, as the kernel reports it.
  const std::string script = "grep SigIgn /proc/self/status > \"$0\"";
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);

  std::string from_spawn, from_captured;
  auto child = spawn({.program = "sh", .args = {"-c", script, out.string()}});
  if (child) {
    (void)child->wait();
    from_spawn = test::read_file(out);
  }
  auto captured = run_captured({.program = "sh", .args = {"-c", script, out.string()}});
  if (captured) from_captured = test::read_file(out);
  ::sigaction(SIGPIPE, &before, nullptr);

  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(captured) << captured.error();
  for (const std::string& line : {from_spawn, from_captured}) {
    // The mask is hexadecimal; SIGPIPE (13) is its bit 12, in the fourth digit from the right.
    ASSERT_GE(line.size(), 4u) << line;
    std::string mask = line.substr(line.find_first_of("0123456789abcdef", line.find(':')));
    while (!mask.empty() && (mask.back() == '\n' || mask.back() == ' ')) mask.pop_back();
    unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & (1ULL << (SIGPIPE - 1)), 0u) << line;
  }
}

}  // namespace
}  // namespace qvl
