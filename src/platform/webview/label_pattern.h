#pragma once
/// Shell-style wildcard patterns over window and web view labels.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace qvl {

/// A shell-style wildcard pattern over labels: `*` any run of characters (also none), `?` one
/// character, `[...]` one character of a class (ranges `a-z`, negated by a leading `!` or `^`,
/// a `]` right after the opening bracket is literal). Everything else matches itself; matching
/// is case-sensitive and covers the whole label.
class LabelPattern {
 public:
  /// Fails on an unclosed `[` or a reversed range.
  static Result<LabelPattern> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Class } kind = Literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool accepts(char32_t c) const;
  };
  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace qvl
