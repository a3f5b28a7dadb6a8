#pragma once
/// The wire of the page bridge's own socket between the shell and one web page of its extension.
/// WebKit's messages cross two threads on each side (its IPC thread, then the main loop); this
/// socket is read by each side's main loop itself, and an answer is written to it from whichever
/// thread has it, so a call no longer waits for extra wake-ups. One way go page calls and frame
/// resets, the other the answers, in order: each a frame of a 32-bit length, then a kind byte and
/// its fields. Both sides include this header; the shell trusts nothing that it reads here.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qvl::webview::channel {

enum class Kind : uint8_t { Call = 1, FrameReset = 2, Reply = 3 };

/// The largest frame either side accepts; a longer one ends the channel.
inline constexpr uint32_t MAX_FRAME = 1u << 30;

namespace detail {

inline void put_u32(std::string& out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

inline void put_u64(std::string& out, uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

inline void put_text(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

/// Starts a frame of `kind`; `finish` writes its length once the fields are in.
inline std::string begin(Kind kind, size_t reserve) {
  std::string out;
  out.reserve(5 + reserve);
  put_u32(out, 0);
  out.push_back(static_cast<char>(kind));
  return out;
}

inline std::string finish(std::string out) {
  uint32_t length = static_cast<uint32_t>(out.size() - 4);
  std::memcpy(out.data(), &length, 4);
  return out;
}

}  // namespace detail

inline std::string call_frame(uint64_t id, uint64_t frame, std::string_view uri,
                              std::string_view command, std::string_view args) {
  std::string out = detail::begin(Kind::Call, 28 + uri.size() + command.size() + args.size());
  detail::put_u64(out, id);
  detail::put_u64(out, frame);
  detail::put_text(out, uri);
  detail::put_text(out, command);
  detail::put_text(out, args);
  return detail::finish(std::move(out));
}

inline std::string reset_frame(uint64_t frame) {
  std::string out = detail::begin(Kind::FrameReset, 8);
  detail::put_u64(out, frame);
  return detail::finish(std::move(out));
}

inline std::string reply_frame(uint64_t id, bool ok, std::string_view text) {
  std::string out = detail::begin(Kind::Reply, 13 + text.size());
  detail::put_u64(out, id);
  out.push_back(ok ? 1 : 0);
  detail::put_text(out, text);
  return detail::finish(std::move(out));
}

/// Reads the fields of one frame; any read past its end leaves it not `ok`.
class Fields {
 public:
  explicit Fields(std::string_view frame) : rest_(frame) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && rest_.empty(); }

  uint8_t u8() {
    if (!take(1)) return 0;
    return static_cast<uint8_t>(last_[0]);
  }
  uint64_t u64() {
    uint64_t v = 0;
    if (take(8)) std::memcpy(&v, last_.data(), 8);
    return v;
  }
  std::string_view text() {
    uint32_t n = 0;
    if (!take(4)) return {};
    std::memcpy(&n, last_.data(), 4);
    if (!take(n)) return {};
    return last_;
  }

 private:
  bool take(size_t n) {
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      last_ = {};
      return false;
    }
    last_ = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

  std::string_view rest_;
  std::string_view last_;
  bool ok_ = true;
};

/// Gathers the bytes read from the socket and gives back whole frames (kind byte and fields).
class FrameReader {
 public:
  void feed(const char* data, size_t size) { buffer_.append(data, size); }
  /// The next whole frame, if one has arrived; a frame over `MAX_FRAME` makes the reader broken.
  std::optional<std::string_view> next() {
    if (broken_) return std::nullopt;
    size_t left = buffer_.size() - start_;
    if (left < 4) return compact();
    uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + start_, 4);
    if (length == 0 || length > MAX_FRAME) {
      broken_ = true;
      return std::nullopt;
    }
    if (left - 4 < length) return compact();
    std::string_view frame(buffer_.data() + start_ + 4, length);
    start_ += 4 + length;
    return frame;
  }
  bool broken() const { return broken_; }

 private:
  /// Drops the frames already given out; a view from `next` lasts until the next call.
  std::nullopt_t compact() {
    buffer_.erase(0, start_);
    start_ = 0;
    return std::nullopt;
  }

  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace qvl::webview::channel
