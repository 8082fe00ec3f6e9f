#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace zt {
namespace {

using namespace std::string_view_literals;

TEST(Base64, EncodesTheRfcVectorsAndDecodesThemBack) {
  // RFC 4648 §10, and bytes that use both "+" and "/" and a zero byte.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {""sv, ""sv},
      {"f"sv, "Zg=="sv},
      {"fo"sv, "Zm8="sv},
      {"foo"sv, "Zm9v"sv},
      {"foob"sv, "Zm9vYg=="sv},
      {"fooba"sv, "Zm9vYmE="sv},
      {"foobar"sv, "Zm9vYmFy"sv},
      {"\xfb\xff\x00"sv, "+/8A"sv},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
}

TEST(Base64, RefusesEverySpellingButTheCanonicalOne) {
  for (const std::string_view text : {
           "Zg",        // no padding
           "Zg=",       // short padding
           "Zh==",      // trailing bits set (canonical: "Zg==")
           "Zm9=",      // trailing bits set (canonical: "Zm8=")
           "Zg==Zg==",  // padding before the end
           "Z===",      // three padding characters
           "Zm9v\n",    // white space
           "Zm-v",      // the URL-safe alphabet
           "Zm_v",
       }) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zt
