/*
 * Checks that SetOnceText keeps the first value it receives and ignores later sets, an empty one
 * included. Separate instances, ENGINE_PORT among them, never share values, and reset_for_test
 * clears only the cell it is given.
 */
#include <gtest/gtest.h>

#include "engine/engine_port.h"
#include "engine_port_testing.h"

namespace qvl {
namespace {

TEST(SetOnceText, KeepsTheFirstValue) {
  SetOnceText cell;
  EXPECT_FALSE(cell.get());
  cell.set("8080");
  cell.set("9090");
  EXPECT_EQ(cell.get(), "8080");
  // An empty string is still a later set, so it does not clear the stored value.
  cell.set("");
  EXPECT_EQ(cell.get(), "8080");
}

TEST(SetOnceText, EachInstanceHoldsItsOwnValue) {
  SetOnceText a;
  SetOnceText b;
  a.set("1111");
  EXPECT_FALSE(b.get()) << "setting one cell set another";
  EXPECT_FALSE(ENGINE_PORT.get());
  b.set("2222");
  EXPECT_EQ(a.get(), "1111");
  EXPECT_EQ(b.get(), "2222");
  reset_for_test(a);
  EXPECT_FALSE(a.get());
  EXPECT_EQ(b.get(), "2222") << "resetting one cell reset another";
}

}  // namespace
}  // namespace qvl
