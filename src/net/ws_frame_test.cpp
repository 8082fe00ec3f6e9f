/*
 * Checks the parser by cutting encoded frames in two at many places, and the assembler by pushing
 * hand-made frames into it. The round trips use encode_frame to make their input, so they prove
 * that both directions agree; most of the violations are raw bytes, which do not depend on the
 * encoder. Each cut and each refusal case gets a new parser or assembler, so no state carries over
 * from one to the next.
 */
#include "net/ws_frame.hpp"

#include <gtest/gtest.h>

#include "net/stream.hpp"

namespace zt::net {
namespace {

// Feeds `wire` split at `cut` and returns the frames (or the failure text).
std::vector<Frame> parse_split(Receiver receiver, const std::string& wire, std::size_t cut,
                               std::string* error = nullptr) {
  // The limit is 1048576 bytes: room for the largest round-trip payload, 65536, but not for the
  // length in the "over the limit" case, 0x01000001 or 16777217.
  FrameParser parser(receiver, 1 << 20);
  std::vector<Frame> frames;
  auto a = parser.feed(std::string_view(wire).substr(0, cut), frames);
  if (a) a = parser.feed(std::string_view(wire).substr(cut), frames);
  if (!a && error) *error = io_error_text(a.error());
  return frames;
}

TEST(FrameParser, EveryLengthFormSurvivesEverySplit) {
  // Either side of each change of length form: 125 is the last in 7 bits, 126 the first in two
  // bytes, 65535 the last there, 65536 the first in eight. Size 0 never reaches the payload step.
  for (std::size_t size : {0u, 1u, 125u, 126u, 65535u, 65536u}) {
    const std::string payload(size, 'a');
    for (bool masked : {false, true}) {
      std::string wire = encode_frame(Opcode::binary, payload, true,
                                      masked ? std::optional<std::uint32_t>(0x11223344) : std::nullopt);
      // A second frame shows that the parser returned to the head step with clean state. Its
      // cleared fin bit differs from the first frame's, so a stale flag would be noticed.
      wire +=
          encode_frame(Opcode::text, "tail", false, masked ? std::optional<std::uint32_t>(7) : std::nullopt);
      const Receiver receiver = masked ? Receiver::server : Receiver::client;
      // Every cut near the heads, and a few in the middle of large payloads.
      for (std::size_t cut = 0; cut <= wire.size(); cut += (cut < 20 || wire.size() - cut < 20) ? 1 : 997) {
        // The cut moves by 1 within 20 bytes of either end and by 997 elsewhere, which keeps the
        // 64 KiB payloads quick to test.
        auto frames = parse_split(receiver, wire, cut);
        ASSERT_EQ(frames.size(), 2u) << size << " cut " << cut;
        EXPECT_EQ(frames[0].payload, payload);
        EXPECT_EQ(frames[0].opcode, Opcode::binary);
        EXPECT_TRUE(frames[0].fin);
        EXPECT_EQ(frames[1].payload, "tail");
        EXPECT_FALSE(frames[1].fin);
      }
    }
  }
}

TEST(FrameParser, RefusesProtocolViolations) {
  struct Case {
    const char* name;
    std::string wire;
    Receiver receiver;
    const char* error;
  } cases[] = {
      {"reserved bit", std::string("\xC1\x00", 2), Receiver::client, "reserved bits set"},
      {"unknown opcode", std::string("\x83\x00", 2), Receiver::client, "unknown opcode"},
      {"fragmented ping", std::string("\x09\x00", 2), Receiver::client, "bad control frame"},
      {"long ping", std::string("\x89\x7E\x00\x7E", 4), Receiver::client, "bad control frame"},
      {"masked to client", encode_frame(Opcode::text, "x", true, 1), Receiver::client,
       "masked frame from server"},
      {"unmasked to server", encode_frame(Opcode::text, "x", true, std::nullopt), Receiver::server,
       "unmasked frame from client"},
      {"64-bit length with top bit", std::string("\x82\x7F\x80\x00\x00\x00\x00\x00\x00\x00", 10),
       Receiver::client, "bad frame length"},
      {"over the limit", std::string("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10), Receiver::client,
       "frame too large"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Cutting after the first byte makes each violation show up in the second feed, with half of
    // the head remembered from the first.
    parse_split(c.receiver, c.wire, 1, &error);
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(MessageAssembler, JoinsFragmentsAroundControlFrames) {
  MessageAssembler a(1024);
  EXPECT_FALSE(a.push({false, Opcode::text, "hel"}).value());
  auto ping = a.push({true, Opcode::ping, "p"}).value();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, Opcode::ping);
  EXPECT_FALSE(a.push({false, Opcode::continuation, "lo "}).value());
  // These two bytes are one UTF-8 character. The result must keep the opcode of the first
  // fragment, not continuation and not that of the ping in between.
  auto m = a.push({true, Opcode::continuation, "\xd0\x96"}).value();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->opcode, Opcode::text);
  EXPECT_EQ(m->data, "hello \xd0\x96");
}

TEST(MessageAssembler, RefusesBrokenSequences) {
  struct Case {
    std::vector<Frame> frames;
    const char* error;
  } cases[] = {
      {{{true, Opcode::continuation, "x"}}, "continuation without a message"},
      {{{false, Opcode::text, "a"}, {true, Opcode::binary, "b"}}, "new message inside a fragmented one"},
      {{{false, Opcode::binary, std::string(10, 'a')}, {true, Opcode::continuation, std::string(10, 'b')}},
       "message too large"},
      {{{true, Opcode::text, "\xff"}}, "text message is not UTF-8"},
      {{{true, Opcode::close, "\x03"}}, "bad close frame"},
  };
  for (const auto& c : cases) {
    // With a limit of 16, the two 10-byte fragments pass one by one but fail together at 20.
    MessageAssembler a(16);
    std::string error;
    for (const auto& f : c.frames) {
      // Stops at the first refusal. If no frame is refused, error stays empty and the comparison
      // below fails.
      auto r = a.push(f);
      if (!r) {
        error = io_error_text(r.error());
        break;
      }
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(MessageAssembler, ReadsCloseCodeAndReason) {
  MessageAssembler a(16);
  auto m = a.push({true, Opcode::close, close_payload(4000, "bye")}).value();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->close_code, 4000);
  EXPECT_EQ(m->data, "bye");
  // A close without a payload is valid, unlike the one-byte payload refused above, and leaves the
  // code at 0.
  auto empty = a.push({true, Opcode::close, ""}).value();
  EXPECT_EQ(empty->close_code, 0);
}

}  // namespace
}  // namespace zt::net
