/*
 * Tests focus_main_window_on_second_instance against a FakeApp that records each window call. The
 * window labelled "main" must get unminimize, show and set_focus in that order, whatever arguments
 * and working directory the second instance brings. Without such a window, no call and no event
 * happens.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_app.h"
#include "main/shell.h"

namespace qvl {
namespace {

using test::WindowCall;

TEST(SecondInstance, WindowMainIsUnminimizedShownAndFocusedInThisOrder) {
  const std::vector<WindowCall> in_order = {{"unminimize", ""}, {"show", ""}, {"set_focus", ""}};
  // A failing step does not keep the next ones from running.
  for (const char* failing : {"", "unminimize", "show", "set_focus"}) {
    auto fake = std::make_shared<test::FakeApp>();
    auto window = fake->add_window("main");
    if (*failing) window->fail_with(failing, "la ventana no quiso");
    AppHandle app(fake);
    focus_main_window_on_second_instance(app, {"/usr/bin/quorvel-launcher", "--otra"}, "/tmp");
    EXPECT_EQ(window->calls(), in_order) << "failing: " << failing;
  }
}

TEST(SecondInstance, WithoutWindowMainNothingHappens) {
  auto fake = std::make_shared<test::FakeApp>();
  auto other = fake->add_window("otra");
  AppHandle app(fake);
  focus_main_window_on_second_instance(app, {}, "");
  // Checks the app's emitted events as well as the other window's calls.
  EXPECT_TRUE(other->calls().empty());
  EXPECT_TRUE(fake->events().empty());
}

}  // namespace
}  // namespace qvl
