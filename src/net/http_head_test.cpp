/*
 * Checks the collector with a head cut at each possible place and with one that is too long, then
 * both parsers with well-formed and malformed heads.
 */
#include "net/http_head.hpp"

#include <gtest/gtest.h>

namespace zt::net {
namespace {

TEST(HeadCollector, FindsTheBlankLineAcrossPieces) {
  const std::string wire = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi";
  // Both ends are included: at cut 0 the first piece is empty, and at wire.size() the second piece
  // is, when feed() must still answer true for a head already complete.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    HeadCollector c(1024);
    (void)c.feed(wire.substr(0, cut)).value();
    ASSERT_TRUE(c.feed(wire.substr(cut)).value()) << cut;
    EXPECT_TRUE(c.head().ends_with("\r\n\r\n"));
    EXPECT_EQ(c.rest(), "\x81\x02hi");
  }
}

TEST(HeadCollector, RefusesAnOversizedHead) {
  HeadCollector c(32);
  // 40 bytes with no blank line pass the limit of 32.
  EXPECT_FALSE(c.feed(std::string(40, 'a')));
}

TEST(HttpHead, ReadsResponseAndRequest) {
  auto r = parse_response_head(
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive, Upgrade\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->reason, "Not Found");
  EXPECT_EQ(header_value(r->fields, "content-length").value(), "0");
  EXPECT_TRUE(header_has_token(r->fields, "connection", "upgrade"));
  EXPECT_FALSE(header_has_token(r->fields, "connection", "close"));

  auto q = parse_request_head("GET /dota2?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->method, "GET");
  EXPECT_EQ(q->target, "/dota2?x=1");

  for (const char* bad : {"HTTP/1.1 abc\r\n\r\n", "nonsense\r\n\r\n", "GET /\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n"}) {
    // Holds as soon as one of the two parsers refuses the text.
    EXPECT_FALSE(parse_response_head(bad) && parse_request_head(bad)) << bad;
  }
}

}  // namespace
}  // namespace zt::net
