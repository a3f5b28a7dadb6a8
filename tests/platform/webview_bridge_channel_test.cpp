/*
 * Tests the bridge channel's framing: call_frame, reset_frame and reply_frame build
 * length-prefixed frames, FrameReader reassembles them from bytes fed in any split, and Fields
 * reads a frame's fields in order. Whole frames must come back unchanged, malformed bodies must
 * not parse as calls, and a bad length prefix must stop the reader for good.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/webview/bridge_channel.h"

namespace qvl::webview::channel {
namespace {

struct Call {
  uint64_t id = 0, frame = 0;
  std::string uri, command, args;
  bool operator==(const Call&) const = default;
};

// A frame counts as a call only if its kind byte is Call and, after the five fields are read in
// order, done() reports that the whole frame was used.
std::optional<Call> read_call(std::string_view frame) {
  Fields f(frame);
  if (static_cast<Kind>(f.u8()) != Kind::Call) return std::nullopt;
  Call c;
  c.id = f.u64();
  c.frame = f.u64();
  c.uri = f.text();
  c.command = f.text();
  c.args = f.text();
  if (!f.done()) return std::nullopt;
  return c;
}

// next() yields nothing until a whole frame is buffered, so this loop drains only the frames
// already complete.
std::vector<std::string> frames_of(FrameReader& reader) {
  std::vector<std::string> out;
  while (auto f = reader.next()) out.emplace_back(*f);
  return out;
}

TEST(BridgeChannel, FramesComeBackWholeHoweverTheBytesArrive) {
  // The 70000 padding bytes make this one frame far larger than the 4096-byte piece, so it must be
  // gathered across many feeds.
  Call call{7, 42, "http://127.0.0.1:5/index.html?bridge=1", "api",
            std::string("{\"name\":\"echo\",\"args\":[\"a\\u0000b\"]}") + std::string(70000, 'x')};
  std::string bytes = call_frame(call.id, call.frame, call.uri, call.command, call.args) +
                      reset_frame(9) + reply_frame(7, true, "[1,\"ñ\"]");
  // All at once, byte by byte, and in pieces that cut every field.
  for (size_t piece : {bytes.size(), size_t{1}, size_t{3}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<std::string> got;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      // std::min trims the final piece; with piece 3 the last read is whatever bytes remain.
      reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
      // Draining after every feed checks that a frame finishing mid-chunk is returned then, not
      // lost.
      for (auto& f : frames_of(reader)) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(read_call(got[0]), call);

    Fields reset(got[1]);
    EXPECT_EQ(static_cast<Kind>(reset.u8()), Kind::FrameReset);
    EXPECT_EQ(reset.u64(), 9u);
    EXPECT_TRUE(reset.done());

    Fields reply(got[2]);
    EXPECT_EQ(static_cast<Kind>(reply.u8()), Kind::Reply);
    EXPECT_EQ(reply.u64(), 7u);
    EXPECT_EQ(reply.u8(), 1);
    EXPECT_EQ(reply.text(), "[1,\"ñ\"]");
    EXPECT_TRUE(reply.done());
    EXPECT_FALSE(reader.broken());
  }
}

TEST(BridgeChannel, FramesThatDoNotHoldTheirFieldsAreNoCalls) {
  std::string whole = call_frame(1, 2, "quorvel://localhost/", "estado_actual", "{}");
  std::string_view body(whole);
  body.remove_prefix(4);  // the length
  struct Case {
    const char* what;
    std::string frame;
  };
  // The 17 kept bytes hold the kind byte and both numbers, and the text length after them is far
  // beyond the three bytes that follow.
  std::vector<Case> cases = {
      {"cut inside the last text", std::string(body.substr(0, body.size() - 1))},
      {"cut inside a number", std::string(body.substr(0, 6))},
      {"a byte after the last field", std::string(body) + "x"},
      {"a text longer than the frame",
       std::string(body.substr(0, 17)) + std::string("\xff\xff\xff\x7f", 4) + "abc"},
      {"another kind",
       std::string(1, static_cast<char>(Kind::Reply)) + std::string(body.substr(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_call(c.frame), std::nullopt);
  }
  EXPECT_TRUE(read_call(body).has_value());
}

TEST(BridgeChannel, AnEmptyOrOversizedLengthBreaksTheReader) {
  for (uint32_t length : {uint32_t{0}, MAX_FRAME + 1, uint32_t{0xffffffff}}) {
    SCOPED_TRACE(length);
    FrameReader reader;
    std::string bytes(4, '\0');
    // memcpy writes the length in host byte order, the order the reader is fed here.
    std::memcpy(bytes.data(), &length, 4);
    reader.feed(bytes.data(), bytes.size());
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(reader.broken());
    std::string more = reset_frame(1);
    reader.feed(more.data(), more.size());
    EXPECT_FALSE(reader.next().has_value());  // nothing is read past a broken frame
  }
}

}  // namespace
}  // namespace qvl::webview::channel
