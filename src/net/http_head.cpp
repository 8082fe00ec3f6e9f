/*
 * Finds the end of an HTTP/1.1 head in bytes that arrive in pieces, then parses the finished head.
 * HeadCollector gathers the bytes and keeps what follows the blank line; both parsers cut the head
 * into lines, check the start line and hand the rest to fields_of(). The lines are views into the
 * caller's head, while the parsed results own copies. Malformed input ends in an "io.protocol"
 * failure, never in a partly filled result.
 */
#include "net/http_head.hpp"

#include <charconv>

#include "net/stream.hpp"

namespace zt::net {
namespace {

std::unexpected<Fail> protocol(std::string text) {
  return std::unexpected(io_fail("io.protocol", std::move(text)));
}

// ASCII only and independent of the locale, unlike std::tolower.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head into lines ending in CRLF; the start line first.
Result<std::vector<std::string_view>> lines_of(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    // Only CRLF ends a line; a lone "\n" stays inside it, and text left without a CRLF is refused.
    auto end = head.find("\r\n");
    if (end == std::string_view::npos) return protocol("head without line end");
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The loop above took off the blank line that ends the head, so "\r\n\r\n" alone leaves nothing.
  // An empty line in the middle is kept and fails later for want of a colon.
  if (lines.empty()) return protocol("empty head");
  return lines;
}

Result<HeaderFields> fields_of(const std::vector<std::string_view>& lines) {
  HeaderFields fields;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) return protocol("bad header field");
    const auto name = lines[i].substr(0, colon);
    // Blanks in a name are refused, which also rules out continuation lines, as they begin with
    // one.
    for (char c : name) {
      if (c == ' ' || c == '\t') return protocol("bad header field");
    }
    fields.emplace_back(std::string(name), std::string(trim(lines[i].substr(colon + 1))));
  }
  return fields;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<bool> HeadCollector::feed(std::string_view bytes) {
  // Once the head is complete, further bytes are only stored for rest(), and the limit no longer
  // applies.
  if (done_) {
    buffer_.append(bytes);
    return true;
  }
  // The four-byte end mark may be split between calls, so the search goes back three bytes: with
  // 100 bytes held it starts at 97.
  const std::size_t scan_from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
  buffer_.append(bytes);
  const auto end = buffer_.find("\r\n\r\n", scan_from);
  // The limit counts the blank line too, but not body bytes that came in the same piece.
  if (end != std::string::npos && end + 4 <= limit_) {
    head_end_ = end + 4;
    done_ = true;
    return true;
  }
  if (buffer_.size() > limit_) return protocol("head too large");
  return false;
}

// The view points into `fields`, which must outlive it unchanged.
std::optional<std::string_view> header_value(const HeaderFields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Looks through every field of that name, not just the first, since a list may be spread over
// several.
bool header_has_token(const HeaderFields& fields, std::string_view name, std::string_view token) {
  for (const auto& [n, v] : fields) {
    if (!iequals(n, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Without a comma, substr(0, npos) takes all that is left, so the last token is compared as
      // well.
      if (iequals(trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

Result<ResponseHead> parse_response_head(std::string_view head) {
  auto lines = ZT_TRY(lines_of(head));
  const std::string_view start = lines[0];
  // "HTTP/1.1 101 Switching Protocols"
  if (start.size() < 12 || start.substr(0, 5) != "HTTP/" || start[8] != ' ')
    return protocol("bad status line");
  ResponseHead r;
  const auto code = start.substr(9, 3);
  auto [p, ec] = std::from_chars(code.data(), code.data() + 3, r.status);
  // All three characters must be digits read to the end: "20x" stops early and is refused.
  if (ec != std::errc() || p != code.data() + 3) return protocol("bad status line");
  // The reason may be missing: "HTTP/1.1 200" is exactly 12 characters and leaves it empty.
  if (start.size() > 12) {
    if (start[12] != ' ') return protocol("bad status line");
    r.reason = std::string(start.substr(13));
  }
  r.fields = ZT_TRY(fields_of(lines));
  return r;
}

Result<RequestHead> parse_request_head(std::string_view head) {
  auto lines = ZT_TRY(lines_of(head));
  const std::string_view start = lines[0];
  const auto sp1 = start.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
  // Refuses an empty method, a missing version and an empty target. In "GET /x HTTP/1.1" the
  // spaces are at 3 and 6, which gives a target of two characters.
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 ||
      start.substr(sp2 + 1).substr(0, 5) != "HTTP/") {
    return protocol("bad request line");
  }
  RequestHead r;
  r.method = std::string(start.substr(0, sp1));
  r.target = std::string(start.substr(sp1 + 1, sp2 - sp1 - 1));
  r.fields = ZT_TRY(fields_of(lines));
  return r;
}

}  // namespace zt::net
