/*
 * Compiles a wildcard pattern once into a list of tokens, then matches labels against it by
 * Unicode code point, so a multi-byte character counts as one `?`. `compile` turns each pattern
 * character, or each bracket class, into one token and merges runs of stars. `matches` walks the
 * label and the tokens together and remembers the last star so it can backtrack to it.
 */
#include "platform/webview/label_pattern.h"

#include <algorithm>

#include "platform/unicode.h"

namespace qvl {

bool LabelPattern::Token::accepts(char32_t c) const {
  switch (kind) {
    case Literal:
      return c == ch;
    case AnyOne:
      return true;
    case Class: {
      bool in = std::any_of(ranges.begin(), ranges.end(),
                            [c](const auto& r) { return c >= r.first && c <= r.second; });
      return in != negated;
    }
    case AnyRun:
      break;
  }
  return false;
}

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  LabelPattern out;
  out.text_ = pattern;
  std::u32string p = code_points(pattern);
  for (size_t i = 0; i < p.size(); ++i) {
    Token t;
    if (p[i] == '*') {
      // Consecutive stars collapse into one AnyRun, so "a**b" compiles like "a*b" and backtracking
      // never revisits equivalent stars.
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::AnyRun) continue;
      t.kind = Token::AnyRun;
    } else if (p[i] == '?') {
      t.kind = Token::AnyOne;
    } else if (p[i] == '[') {
      t.kind = Token::Class;
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool closed = false;
      // `first` makes a `]` right after the bracket (or after `!`/`^`) literal: "[]a]" is the
      // class of `]` and `a`.
      for (bool first = true; j < p.size(); first = false) {
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        char32_t lo = p[j], hi = p[j];
        // A `-` before `]` is no range: in "[a-]" the `a` and the `-` become two single-character
        // ranges.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          hi = p[j + 2];
          j += 3;
        } else {
          ++j;
        }
        // For example, "[z-a]" fails here.
        if (lo > hi) return fail("patrón de etiqueta con un rango invertido: " + out.text_);
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return fail("patrón de etiqueta sin cerrar: " + out.text_);
      // `i` now sits on the closing `]`, and the loop's `++i` steps past it.
      i = j;
    } else {
      t.ch = p[i];
    }
    out.tokens_.push_back(std::move(t));
  }
  return out;
}

bool LabelPattern::matches(std::string_view label) const {
  std::u32string s = code_points(label);
  size_t t = 0, k = 0;
  // `star_k` is the latest AnyRun token; `star_t` is the label position from which it began
  // absorbing.
  size_t star_k = std::u32string::npos, star_t = 0;
  while (t < s.size()) {
    if (k < tokens_.size() && tokens_[k].kind == Token::AnyRun) {
      star_k = k++;
      star_t = t;
    } else if (k < tokens_.size() && tokens_[k].accepts(s[t])) {
      ++k;
      ++t;
    } else if (star_k != std::u32string::npos) {
      k = star_k + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (k < tokens_.size() && tokens_[k].kind == Token::AnyRun) ++k;
  return k == tokens_.size();
}

}  // namespace qvl
