// WebSocket framing (RFC 6455 §5) as a pure, resumable state machine: bytes go in, frames come
// out, in pieces of any size. Used by the client here and by the local servers' upgrade.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zt::net {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA
};

struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::text;
  std::string payload;  // unmasked
};

// Who is receiving: a client must get unmasked frames, a server masked ones (RFC 6455 §5.1).
enum class Receiver : std::uint8_t { client, server };

class FrameParser {
 public:
  FrameParser(Receiver receiver, std::size_t max_frame_payload)
      : receiver_(receiver), max_payload_(max_frame_payload) {}

  // Consumes all of `bytes`; every frame completed is appended to `out`. A protocol violation
  // fails with "io.protocol" {error} and the parser must not be fed again.
  [[nodiscard]] Status feed(std::string_view bytes, std::vector<Frame>& out);

 private:
  enum class Step : std::uint8_t { head, length, mask, payload };
  [[nodiscard]] Status start_payload(std::vector<Frame>& out);

  Receiver receiver_;
  std::size_t max_payload_;
  Step step_ = Step::head;
  std::uint8_t head_[2] = {0, 0};
  std::size_t have_ = 0;  // bytes of the current step gathered so far
  std::uint8_t ext_[8] = {};
  std::size_t ext_len_ = 0;
  std::uint8_t mask_[4] = {};
  bool masked_ = false;
  std::uint64_t length_ = 0;
  Frame frame_;
};

// Joins fragmented data frames into messages; control frames pass through between fragments.
struct Message {
  Opcode opcode = Opcode::text;  // text, binary, close, ping or pong
  std::string data;              // for close: the reason text
  std::uint16_t close_code = 0;  // for close: 0 when the frame carried no code
};

class MessageAssembler {
 public:
  explicit MessageAssembler(std::size_t max_message) : max_message_(max_message) {}
  // A whole message, nothing yet (a fragment), or "io.protocol" for a broken sequence, an
  // oversized message, a text that is not UTF-8 or a malformed close payload.
  [[nodiscard]] Result<std::optional<Message>> push(Frame frame);

 private:
  std::size_t max_message_;
  bool in_message_ = false;
  Opcode message_opcode_ = Opcode::text;
  std::string buffer_;
};

// One frame on the wire. `mask_key` is given by clients (every client frame is masked).
[[nodiscard]] std::string encode_frame(Opcode opcode, std::string_view payload, bool fin,
                                       std::optional<std::uint32_t> mask_key);
// The payload of a close frame: the code in network order and the reason.
[[nodiscard]] std::string close_payload(std::uint16_t code, std::string_view reason = {});

}  // namespace zt::net
