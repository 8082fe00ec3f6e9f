/*
 * Checks that scripted bytes come first, then either a counting sequence or a reported failure
 * with zeros.
 */
#include "platform/fake/fake_random.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zt::platform::fake {
namespace {

TEST(FakeRandom, ScriptThenCountingBytes) {
  FakeRandom random;
  random.script("ab");
  random.use_counting_bytes(0xfe);
  // The count wraps from ff to 00, and the explicit length 5 keeps that zero in the expected
  // string.
  EXPECT_EQ(random.bytes(5), std::string("ab\xfe\xff\x00", 5));
  EXPECT_EQ(random.bytes_given(), 5u);
}

TEST(FakeRandom, BytesNobodyScriptedFailTheTest) {
  FakeRandom random;
  random.script("a");
  std::string got;
  EXPECT_NONFATAL_FAILURE(got = random.bytes(3), "beyond what the test scripted");
  EXPECT_EQ(got, std::string("a\0\0", 3));
}

}  // namespace
}  // namespace zt::platform::fake
