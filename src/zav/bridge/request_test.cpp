/*
 * Checks the head parser and the request checks without a stream or a socket. Parser tests push
 * literal bytes through parse, which feeds them singly as the real reading loop does. The check
 * tests build BridgeRequest values directly, so their headers never pass through the parser's
 * trimming. Both use tables whose `what` text names the case that failed.
 */
#include "zav/bridge/request.hpp"

#include <gtest/gtest.h>

namespace zt::bridge {
namespace {

struct Parsed {
  BridgeHeadParser::Step step = BridgeHeadParser::Step::more;
  BridgeRequest request;
};

// Stops at the first step other than more, since a finished parser must not be fed again. After a
// failure the request holds whatever was parsed up to then.
Parsed parse(std::string_view bytes) {
  BridgeHeadParser parser;
  Parsed out;
  for (char c : bytes) {
    out.step = parser.feed(c);
    if (out.step != BridgeHeadParser::Step::more) break;
  }
  out.request = parser.request();
  return out;
}

TEST(BridgeHead, ReadsTheRequestLineAndTrimmedHeadersInArrivalOrder) {
  // The line of a blank and a tab ends the head just as an empty one would, so the "after" line is
  // never fed.
  auto parsed = parse(
      "POST\xE3\x80\x80 /v1/call?x=1\tHTTP/1.1\r\n"
      "  Host :  127.0.0.1:5 \r\n"
      "no colon here\r\n"
      "X-Dup: a\r\nx-dup: b\r\n"
      "Empty:\r\n"
      " \t\r\n"
      "after: the head\r\n");
  ASSERT_EQ(parsed.step, BridgeHeadParser::Step::done);
  EXPECT_EQ(parsed.request.method, "POST");  // U+3000 is white space too
  EXPECT_EQ(parsed.request.target, "/v1/call?x=1");
  using H = std::pair<std::string, std::string>;
  // The line without a colon leaves no entry, while "Empty:" leaves one with an empty value.
  EXPECT_EQ(parsed.request.headers,
            (std::vector<H>{{"Host", "127.0.0.1:5"}, {"X-Dup", "a"}, {"x-dup", "b"}, {"Empty", ""}}));
  EXPECT_EQ(bridge_header_value(parsed.request, "X-DUP"), "a");
  EXPECT_EQ(bridge_header_value(parsed.request, "origin"), std::nullopt);
}

TEST(BridgeHead, LimitsAndMalformedHeadsEndTheRequest) {
  const std::string request_line = "GET / HTTP/1.1\r\n";
  // Filled up with one header line so that the whole head is `total` bytes, final empty line included.
  auto head_of = [&](std::size_t total) {
    // For 16384: 16 bytes of request line, 2 of final empty line and 5 around the filler leave
    // 16361. The header line is then 16366 bytes, under the line limit, so only the head limit is
    // at work.
    const std::size_t fill = total - request_line.size() - 2 - std::string("X: \r\n").size();
    return request_line + "X: " + std::string(fill, 'a') + "\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string bytes;
    BridgeHeadParser::Step step;
  };
  // With 16385 bytes the total is 16383 before the final empty line; its carriage return makes
  // 16384 and still passes, and its line feed is the byte that fails. In the case of 16384 letters
  // the last letter fails, so the line feed after them is never fed. In the header that is not
  // UTF-8, C3 opens a two-byte character and 28 cannot continue it.
  const Case cases[] = {
      {"a head of exactly 16384 bytes", head_of(16384), BridgeHeadParser::Step::done},
      {"one byte more", head_of(16385), BridgeHeadParser::Step::failed},
      {"a line of 16384 bytes without its line feed", std::string(16384, 'a') + "\n",
       BridgeHeadParser::Step::failed},
      {"a request line of one word", "GET\r\n\r\n", BridgeHeadParser::Step::failed},
      {"a blank request line", "\r\n", BridgeHeadParser::Step::failed},
      {"a header that is not UTF-8", "GET / HTTP/1.1\r\nX: \xC3\x28\r\n\r\n", BridgeHeadParser::Step::failed},
      {"a request line that is not UTF-8", "GET /\xFF HTTP/1.1\r\n\r\n", BridgeHeadParser::Step::failed},
      {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", BridgeHeadParser::Step::done},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.bytes).step, c.step) << c.what;
  }
}

TEST(BridgeCheck, OriginHostAndTheBearerKeyInThatOrder) {
  // One repeated letter makes near misses easy to build: key.substr(1) + "x" has the full 64
  // characters and differs in the last alone, so it gets past the length test, while key.substr(1)
  // has 63 and stops there.
  const std::string key(64, 'k');
  const std::uint16_t port = 4711;
  auto request = [](std::vector<std::pair<std::string, std::string>> headers) {
    return BridgeRequest{.method = "GET", .target = "/v1/manifest", .headers = std::move(headers)};
  };
  // The port is spelled out and must stay the same as `port` above.
  const std::pair<std::string, std::string> host{"Host", "127.0.0.1:4711"};
  const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + key};
  struct Case {
    const char* what;
    BridgeRequest request;
    std::optional<CheckFailure> result;
  };
  const CheckFailure origin{403, "origin not allowed"}, wrong_host{403, "wrong host"},
      bad_key{401, "bad key"};
  // Each failing case breaks one check and satisfies the others, so the expected result points at
  // that check. An Origin of "null" is refused because presence alone counts, not the value. The
  // blanks around the key are removed by the check itself, as no parser has run.
  const Case cases[] = {
      {"the right key", request({host, bearer}), std::nullopt},
      {"an origin, even with the key", request({host, bearer, {"ORIGIN", "null"}}), origin},
      {"host localhost", request({{"Host", "localhost:4711"}, bearer}), wrong_host},
      {"another port", request({{"Host", "127.0.0.1:4712"}, bearer}), wrong_host},
      {"no host", request({bearer}), wrong_host},
      {"only the first host counts", request({{"host", "x"}, host, bearer}), wrong_host},
      {"no key", request({host}), bad_key},
      {"the scheme in lower case", request({host, {"Authorization", "bearer " + key}}), bad_key},
      {"another scheme", request({host, {"Authorization", "Basic " + key}}), bad_key},
      {"blanks around the key", request({host, {"Authorization", "Bearer   " + key + "  "}}), std::nullopt},
      {"one wrong digit at the end", request({host, {"Authorization", "Bearer " + key.substr(1) + "x"}}),
       bad_key},
      {"a prefix of the key", request({host, {"Authorization", "Bearer " + key.substr(1)}}), bad_key},
      {"the scheme alone", request({host, {"Authorization", "Bearer"}}), bad_key},
      {"two keys: only the first counts", request({host, {"Authorization", "Bearer x"}, bearer}), bad_key},
      {"two keys, the right one first", request({host, bearer, {"Authorization", "Bearer x"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_check_request(c.request, port, key), c.result) << c.what;
  }
}

}  // namespace
}  // namespace zt::bridge
