/*
 * Pins the escaping byte by byte and the host extraction on full, partial and empty addresses.
 */
#include "core/url_text.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(UrlText, PercentEncodingKeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b&c=d/e?f#g%"), "a%20b%26c%3Dd%2Fe%3Ff%23g%25");
  EXPECT_EQ(percent_encode("\xD0\xAF"), "%D0%AF");  // UTF-8 bytes one by one, upper-case hex
  // The explicit length keeps the NUL byte, at which a plain literal would end.
  EXPECT_EQ(percent_encode(std::string_view("\0\n", 2)), "%00%0A");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(UrlText, HostOfAnAddress) {
  struct Case {
    std::string_view url, host;
  };
  // Covers a colon inside the user info, colons inside brackets, and input with no scheme.
  for (const Case& c :
       {Case{"https://api.example/music/api", "api.example"},
        Case{"https://user:pw@api.example:8443/x?y#z", "api.example"}, Case{"http://[::1]:17421/", "::1"},
        Case{"https://127.0.0.1:9", "127.0.0.1"}, Case{"api.example/x", "api.example"}, Case{"", ""}}) {
    EXPECT_EQ(url_host(c.url), c.host) << c.url;
  }
}

}  // namespace
}  // namespace zt
