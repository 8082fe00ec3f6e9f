/*
 * Checks the codec against known pairs in both directions, then that the decoder refuses text with
 * wrong padding, stray bits, white space or another alphabet.
 */
#include "shared/config/base64.hpp"

#include <gtest/gtest.h>

namespace zt::config {
namespace {

TEST(Base64, RoundTripsEveryLengthAndByte) {
  // RFC 4648 §10 test vectors.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, text] : vectors) {
    EXPECT_EQ(base64_encode(plain), text);
    EXPECT_EQ(base64_decode(text), std::string(plain));
  }
  std::string all;
  // 256 bytes are 85 full groups and one byte over, so the padded tail is covered too.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  // These bytes yield the sextets 62, 63 and 60, reaching the alphabet's last two characters.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, RefusesAnythingButTheCanonicalSpelling) {
  for (std::string_view bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "====", "Zm=v"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zt::config
