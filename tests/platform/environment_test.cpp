/*
 * Tests environment_variable. A value comes back only when the variable is set and holds valid
 * UTF-8, and an empty value counts as set. Invalid bytes, an unset variable and a name with an
 * embedded NUL all give nothing.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "accounts_store_env.h"

namespace qvl {
namespace {

TEST(EnvironmentVariable, PresentWhenSetAndValidUnicode) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"C:\\datos\\ñ", "C:\\datos\\ñ"},
      {"/home/José", "/home/José"},
      {"/home/漢", "/home/漢"},
      {"", ""},
      {"ñ\xff", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},  // an unpaired surrogate written as UTF-8
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env("QVL_ENVIRONMENT_TEST", c.value);
    EXPECT_EQ(environment_variable("QVL_ENVIRONMENT_TEST"), c.read) << c.value.value_or("unset");
  }
  // The view is 22 bytes, the 20-character name plus NUL and "X", so the name is not cut short at
  // the NUL and read as the shorter name.
  EXPECT_EQ(environment_variable(std::string_view("QVL_ENVIRONMENT_TEST\0X", 22)), std::nullopt);
}

}  // namespace
}  // namespace qvl
