/*
 * Exercises the round trip of sealing and unsealing, the refusal of a different entropy, and the
 * one-call life of scripted failures. Blobs come from seal or straight from blob_for, so unsealing
 * can be tested without sealing first.
 */
#include "platform/fake/fake_sealer.hpp"

#include <gtest/gtest.h>

namespace zt::platform::fake {
namespace {

TEST(FakeSealer, OpensOnlyWithTheSameEntropy) {
  FakeSealer sealer;
  const Result<std::string> blob = sealer.seal("secret", "entropy");
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, FakeSealer::blob_for("secret", "entropy"));
  EXPECT_EQ(sealer.unseal(*blob, "entropy"), "secret");
  const Result<std::string> other = sealer.unseal(*blob, "other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().key, "seal.unseal_failed");
  EXPECT_EQ(sealer.seal_calls(), 1u);
  // The refused call with the other entropy counts as well.
  EXPECT_EQ(sealer.unseal_calls(), 2u);
}

TEST(FakeSealer, AScriptedFailureAnswersOneCall) {
  FakeSealer sealer;
  sealer.fail_next_seal(Fail("seal.key_unreadable", {{"error", "Permission denied"}}));
  const Result<std::string> failed = sealer.seal("x", "e");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().arg("error"), "Permission denied");
  // The first call took the failure off the queue, so the same arguments now succeed.
  EXPECT_TRUE(sealer.seal("x", "e"));

  sealer.fail_next_unseal(Fail("seal.no_key"));
  EXPECT_FALSE(sealer.unseal(FakeSealer::blob_for("x", "e"), "e"));
  EXPECT_EQ(sealer.unseal(FakeSealer::blob_for("x", "e"), "e"), "x");
}

}  // namespace
}  // namespace zt::platform::fake
