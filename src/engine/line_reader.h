#pragma once
/// Whole lines from the engine's standard output, for the port hand-shake.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace qvl {

/// Size of the line reader's buffer over the engine's standard output.
inline constexpr size_t ENGINE_STDOUT_BUFFER = 8192;

/// Failure text for a line of the engine's output that is not valid UTF-8.
inline constexpr std::string_view ENGINE_OUTPUT_NOT_UTF8 =
    "la salida del launcher no es UTF-8 válido";

/// A buffered reader over a pipe: whole lines for the hand-shake, then the rest for the drain.
class LineReader {
 public:
  explicit LineReader(PipeReader pipe, size_t buffer_size = ENGINE_STDOUT_BUFFER);

  /// Appends the bytes up to and including the next line feed (or to the end of the output) to
  /// `line`; gives how many were read, 0 at the end. Fails on a read error or on invalid UTF-8.
  Result<size_t> read_line(std::string& line);

  /// Reads and discards everything that is left, buffered bytes first, then closes the pipe.
  void drain();

 private:
  Result<bool> fill();

  PipeReader pipe_;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace qvl
