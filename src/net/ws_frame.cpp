/*
 * Turns WebSocket bytes into frames, joins frames into messages, and encodes frames for sending.
 * FrameParser::feed walks through head, length, mask and payload, skipping the steps a frame does
 * not have, and keeps its place in members so that a frame may end in a later call. Its frames are
 * meant for MessageAssembler::push in wire order, which returns control frames at once and holds
 * data until the final fragment. encode_frame and close_payload are the stateless sending side.
 */
#include "net/ws_frame.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "net/stream.hpp"

namespace zt::net {
namespace {

std::unexpected<Fail> protocol(std::string text) {
  return std::unexpected(io_fail("io.protocol", std::move(text)));
}

bool is_control(Opcode op) {
  return (static_cast<std::uint8_t>(op) & 0x8) != 0;
}

// Opcodes 3 to 7 and 11 to 15 are refused, so the cast to Opcode in feed yields only named values.
bool known_opcode(std::uint8_t op) {
  return op <= 2 || (op >= 8 && op <= 10);
}

}  // namespace

Status FrameParser::start_payload(std::vector<Frame>& out) {
  // The limit is tested before reserve, so a declared length above it fails without allocating,
  // and one within it fits the casts to size_t.
  if (length_ > max_payload_) return protocol("frame too large");
  frame_.payload.clear();
  frame_.payload.reserve(static_cast<std::size_t>(length_));
  have_ = 0;
  step_ = Step::payload;
  // An empty frame must be finished here: feed loops only while bytes remain, so the payload step
  // might not run until a later call.
  if (length_ == 0) {
    out.push_back(std::move(frame_));
    frame_ = Frame{};
    step_ = Step::head;
  }
  return ok();
}

Status FrameParser::feed(std::string_view bytes, std::vector<Frame>& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    switch (step_) {
      case Step::head: {
        head_[have_++] = static_cast<std::uint8_t>(bytes[i++]);
        if (have_ < 2) break;
        have_ = 0;
        const std::uint8_t b0 = head_[0], b1 = head_[1];
        if (b0 & 0x70) return protocol("reserved bits set");
        if (!known_opcode(b0 & 0x0F)) return protocol("unknown opcode");
        frame_.fin = (b0 & 0x80) != 0;
        frame_.opcode = static_cast<Opcode>(b0 & 0x0F);
        masked_ = (b1 & 0x80) != 0;
        if (receiver_ == Receiver::client && masked_) return protocol("masked frame from server");
        if (receiver_ == Receiver::server && !masked_) return protocol("unmasked frame from client");
        const std::uint8_t len7 = b1 & 0x7F;
        if (is_control(frame_.opcode) && (!frame_.fin || len7 > 125)) return protocol("bad control frame");
        if (len7 < 126) {
          length_ = len7;
          ext_len_ = 0;
          // Set before start_payload runs, because for an empty frame that call moves step_ on to
          // head and must have the last word.
          step_ = masked_ ? Step::mask : Step::payload;
          if (!masked_) ZT_TRY(start_payload(out));
        } else {
          ext_len_ = len7 == 126 ? 2 : 8;
          step_ = Step::length;
        }
        break;
      }
      case Step::length: {
        ext_[have_++] = static_cast<std::uint8_t>(bytes[i++]);
        if (have_ < ext_len_) break;
        have_ = 0;
        length_ = 0;
        // The length is big-endian: ext_ bytes 01 00 give 1, then (1 << 8) | 0 = 256.
        for (std::size_t k = 0; k < ext_len_; ++k) length_ = (length_ << 8) | ext_[k];
        if (ext_len_ == 8 && (length_ >> 63)) return protocol("bad frame length");
        step_ = masked_ ? Step::mask : Step::payload;
        if (!masked_) ZT_TRY(start_payload(out));
        break;
      }
      case Step::mask: {
        mask_[have_++] = static_cast<std::uint8_t>(bytes[i++]);
        if (have_ < 4) break;
        // have_ is still 4 here. start_payload resets it; otherwise the next head would be written
        // past the end of head_.
        ZT_TRY(start_payload(out));
        break;
      }
      case Step::payload: {
        const std::size_t want = static_cast<std::size_t>(length_) - frame_.payload.size();
        const std::size_t take = std::min(want, bytes.size() - i);
        const std::size_t base = frame_.payload.size();
        frame_.payload.append(bytes.substr(i, take));
        // The key position follows the offset in the frame, not in this call: after 3 bytes in an
        // earlier call, base is 3 and the next byte uses mask_[3].
        if (masked_) {
          for (std::size_t k = 0; k < take; ++k)
            frame_.payload[base + k] ^= static_cast<char>(mask_[(base + k) % 4]);
        }
        i += take;
        if (frame_.payload.size() == length_) {
          out.push_back(std::move(frame_));
          frame_ = Frame{};
          step_ = Step::head;
        }
        break;
      }
    }
  }
  return ok();
}

Result<std::optional<Message>> MessageAssembler::push(Frame frame) {
  // Control frames return before buffer_ and in_message_ are touched, so one arriving between two
  // fragments leaves the message being joined intact.
  if (is_control(frame.opcode)) {
    Message m;
    m.opcode = frame.opcode;
    if (frame.opcode == Opcode::close) {
      if (frame.payload.size() == 1) return protocol("bad close frame");
      if (frame.payload.size() >= 2) {
        m.close_code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame.payload[0]) << 8) |
                                                  static_cast<std::uint8_t>(frame.payload[1]));
        m.data = frame.payload.substr(2);
        if (!is_valid_utf8(m.data)) return protocol("close reason is not UTF-8");
      }
    } else {
      m.data = std::move(frame.payload);
    }
    return std::optional<Message>(std::move(m));
  }
  if (frame.opcode == Opcode::continuation) {
    if (!in_message_) return protocol("continuation without a message");
  } else {
    if (in_message_) return protocol("new message inside a fragmented one");
    in_message_ = true;
    message_opcode_ = frame.opcode;
    buffer_.clear();
  }
  if (buffer_.size() + frame.payload.size() > max_message_) return protocol("message too large");
  buffer_ += frame.payload;
  if (!frame.fin) return std::optional<Message>();
  in_message_ = false;
  // Checked on the joined text, since a fragment may end inside a multi-byte character.
  if (message_opcode_ == Opcode::text && !is_valid_utf8(buffer_))
    return protocol("text message is not UTF-8");
  Message m;
  m.opcode = message_opcode_;
  m.data = std::move(buffer_);
  buffer_.clear();
  return std::optional<Message>(std::move(m));
}

std::string encode_frame(Opcode opcode, std::string_view payload, bool fin,
                         std::optional<std::uint32_t> mask_key) {
  std::string out;
  // 14 is the largest header: 2 bytes, 8 of extended length and 4 of key.
  out.reserve(payload.size() + 14);
  out += static_cast<char>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode));
  const std::uint8_t mask_bit = mask_key ? 0x80 : 0;
  const std::size_t n = payload.size();
  // The shortest length form is used. Unmasked, in hex, 125 is 7D, 126 is 7E 00 7E, and 65536 is
  // 7F 00 00 00 00 00 01 00 00.
  if (n < 126) {
    out += static_cast<char>(mask_bit | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> s) & 0xFF);
  }
  if (!mask_key) {
    out.append(payload);
    return out;
  }
  // The key goes out high byte first: 0x11223344 is sent, and applied to the payload, as 11 22 33
  // 44.
  std::uint8_t key[4] = {static_cast<std::uint8_t>(*mask_key >> 24),
                         static_cast<std::uint8_t>(*mask_key >> 16),
                         static_cast<std::uint8_t>(*mask_key >> 8), static_cast<std::uint8_t>(*mask_key)};
  for (auto k : key) out += static_cast<char>(k);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ static_cast<char>(key[i % 4]));
  return out;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string p;
  p += static_cast<char>(code >> 8);
  p += static_cast<char>(code & 0xFF);
  p.append(reason);
  return p;
}

}  // namespace zt::net
