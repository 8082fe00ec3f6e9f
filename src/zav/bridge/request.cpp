/*
 * Turns bytes from a stream into a request head and decides whether that request may go on.
 * bridge_read_request pulls single bytes out of BufferedReader and hands them to BridgeHeadParser
 * until it reports done or failed; whatever follows the head stays in the reader, where read_exact
 * can pick it up. bridge_check_request then works on the parsed headers alone, through
 * bridge_header_value, and returns the first failure it meets.
 */
#include "zav/bridge/request.hpp"

#include <algorithm>
#include <span>

#include "core/utf8.hpp"

namespace zt::bridge {

// Overwrites the buffer from its start, so it may run only when at_ == end_; both callers test
// that first. A failure leaves the two positions alone, so the reader stays empty and a later call
// tries the stream again.
bool BufferedReader::fill() {
  net::Millis wait = timeout_;
  if (deadline_) {
    const auto left = std::chrono::duration_cast<net::Millis>(*deadline_ - std::chrono::steady_clock::now());
    // The cast drops fractions, so a remainder below one net::Millis unit already counts as
    // passed.
    if (left.count() <= 0) return false;
    // Worked out anew on each refill: a peer that sends one byte at a time cannot stretch the
    // total by restarting timeout_.
    wait = std::min(wait, left);
  }
  auto got = stream_.read_some(std::span<char>(buffer_.data(), buffer_.size()), wait);
  if (!got || got->kind != net::ReadResult::Kind::data) return false;
  at_ = 0;
  end_ = got->size;
  if (progress_) progress_->got(got->size);
  return true;
}

std::optional<char> BufferedReader::next_byte() {
  if (at_ == end_ && !fill()) return std::nullopt;
  return buffer_[at_++];
}

std::optional<std::string> BufferedReader::read_exact(std::size_t count) {
  std::string out;
  // Room for what has arrived, not for what was asked: a count is a peer's claim.
  out.reserve(std::min(count, end_ - at_));
  while (out.size() < count) {
    // Bytes taken before a failure are gone: at_ has moved past them and out is dropped.
    if (at_ == end_ && !fill()) return std::nullopt;
    const std::size_t take = std::min(count - out.size(), end_ - at_);
    out.append(buffer_, at_, take);
    at_ += take;
  }
  return out;
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

BridgeHeadParser::Step BridgeHeadParser::feed(char byte) {
  line_ += byte;
  if (byte == '\n') return end_line();
  // The byte is already in line_, so 16383 bytes still pass and a 16384th that is not a line feed
  // fails. head_bytes_ holds finished lines only, hence the sum.
  if (line_.size() >= kMaxLine || head_bytes_ + line_.size() > kMaxHead) return Step::failed;
  return Step::more;
}

BridgeHeadParser::Step BridgeHeadParser::end_line() {
  head_bytes_ += line_.size();
  // feed comes here before its own limit test, so the line feed that takes the head over the limit
  // is caught here. UTF-8 is checked on the whole line because a character may span several feeds.
  if (head_bytes_ > kMaxHead || !is_valid_utf8(line_)) return Step::failed;
  const std::string line = std::move(line_);
  // A moved-from string has no specified content; the next line must start empty.
  line_.clear();
  if (!have_request_line_) {
    auto words = split_unicode_white_space(line);
    // A blank first line has no words and fails rather than being skipped. Words after the second
    // are ignored.
    if (words.size() < 2) return Step::failed;
    request_.method = words[0];
    request_.target = words[1];
    have_request_line_ = true;
    return Step::more;
  }
  const std::string_view content = trim_unicode_white_space_end(line);
  if (content.empty()) return Step::done;
  const auto colon = content.find(':');
  // A line without a colon is dropped, but its bytes have been counted towards the head.
  if (colon == std::string_view::npos) return Step::more;
  request_.headers.emplace_back(trim_unicode_white_space(content.substr(0, colon)),
                                trim_unicode_white_space(content.substr(colon + 1)));
  return Step::more;
}

std::optional<std::string> bridge_read_line(BufferedReader& reader) {
  std::string line;
  while (line.size() < kMaxLine) {
    auto byte = reader.next_byte();
    if (!byte) return std::nullopt;
    line += *byte;
    if (*byte == '\n') return is_valid_utf8(line) ? std::optional(std::move(line)) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<BridgeRequest> bridge_read_request(BufferedReader& reader, net::Millis head_timeout) {
  return bridge_read_request(reader, std::chrono::steady_clock::now() + head_timeout);
}

std::optional<BridgeRequest> bridge_read_request(BufferedReader& reader, BufferedReader::Deadline deadline) {
  BridgeHeadParser parser;
  std::optional<BridgeRequest> out;
  reader.set_deadline(deadline);
  for (;;) {
    auto byte = reader.next_byte();
    if (!byte) break;
    const auto step = parser.feed(*byte);
    if (step == BridgeHeadParser::Step::more) continue;
    if (step == BridgeHeadParser::Step::done) out = std::move(parser.request());
    break;
  }
  // The loop breaks instead of returning so that every outcome passes here; a deadline left set
  // would also bound later reads of the body.
  reader.set_deadline(std::nullopt);
  return out;
}

// The view points into `request`, which must outlive it and keep its headers unchanged.
std::optional<std::string_view> bridge_header_value(const BridgeRequest& request, std::string_view name) {
  for (const auto& [header, value] : request.headers) {
    if (ascii_iequal(header, name)) return std::string_view(value);
  }
  return std::nullopt;
}

bool bridge_has_header(const BridgeRequest& request, std::string_view name) {
  return bridge_header_value(request, name).has_value();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Collects differing bits from every position, with no early exit that would show where the
    // first difference lies.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

bool bridge_host_is_ours(const BridgeRequest& request, std::uint16_t port) {
  auto host = bridge_header_value(request, "host");
  return host && *host == "127.0.0.1:" + std::to_string(port);
}

std::optional<CheckFailure> bridge_check_request(const BridgeRequest& request, std::uint16_t port,
                                                 std::string_view key) {
  if (bridge_has_header(request, "origin")) return CheckFailure{403, "origin not allowed"};
  if (!bridge_host_is_ours(request, port)) return CheckFailure{403, "wrong host"};
  auto authorization = bridge_header_value(request, "authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is matched with its case and its space. Testing it first also keeps substr in
  // range: "Bearer" has 6 characters, and substr(7) on it would throw.
  if (!authorization || !authorization->starts_with(kScheme) ||
      !constant_time_equal(trim_unicode_white_space(authorization->substr(kScheme.size())), key)) {
    return CheckFailure{401, "bad key"};
  }
  return std::nullopt;
}

}  // namespace zt::bridge
