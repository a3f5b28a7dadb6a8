/*
 * Tests open_in_browser through a FakeBrowser that records each run of the opener. The address
 * must arrive unchanged as one argument despite shell characters, and an empty PATH must make the
 * call fail.
 */
#include "platform/browser.h"

#include <gtest/gtest.h>

#include "fake_browser.h"

namespace qvl {
namespace {

TEST(OpenInBrowser, HandsTheAddressOverAsOneArgumentWithoutWaiting) {
  test::FakeBrowser browser;
  const std::string address =
      "https://login.example/authorize?a=1&b=$(touch /tmp/x);c=`id` d|e'f\"g";
  ASSERT_TRUE(open_in_browser(address));
  // Waits for the run because open_in_browser returns before the opener finishes.
  ASSERT_TRUE(browser.wait_finished(1));
  auto runs = browser.finished();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{address});
}

TEST(OpenInBrowser, AMissingOpenerIsReportedToTheCaller) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_FALSE(open_in_browser("https://login.example/"));
}

}  // namespace
}  // namespace qvl
