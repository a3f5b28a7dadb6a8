/*
 * Buffers the pipe in a fixed vector whose unread bytes lie between begin_ and end_. read_line
 * consumes them up to a line feed and refills when they run out, and drain discards whatever is
 * left.
 */
#include "engine/line_reader.h"

#include <algorithm>

#include "platform/json.h"

namespace qvl {

LineReader::LineReader(PipeReader pipe, size_t buffer_size)
    : pipe_(std::move(pipe)), buffer_(buffer_size) {}

Result<bool> LineReader::fill() {
  auto n = pipe_.read(buffer_.data(), buffer_.size());
  if (!n) return fail(n.error());
  begin_ = 0;
  end_ = *n;
  // A zero-byte read means the output has ended; read_line then stops with what it has gathered.
  return *n > 0;
}

Result<size_t> LineReader::read_line(std::string& line) {
  // Only the bytes appended by this call are checked for UTF-8 and, on failure, cut off again, so
  // text already in `line` is kept.
  const size_t start = line.size();
  for (;;) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
    auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    auto lf = std::find(first, last, '\n');
    bool complete = lf != last;
    auto stop = complete ? lf + 1 : last;
    line.append(first, stop);
    begin_ += static_cast<size_t>(stop - first);
    if (complete) break;
  }
  if (!is_valid_utf8(std::string_view(line).substr(start))) {
    line.resize(start);
    return fail(std::string(ENGINE_OUTPUT_NOT_UTF8));
  }
  return line.size() - start;
}

void LineReader::drain() {
  begin_ = end_ = 0;
  for (;;) {
    auto n = pipe_.read(buffer_.data(), buffer_.size());
    if (!n || *n == 0) break;
  }
  pipe_.close();
}

}  // namespace qvl
