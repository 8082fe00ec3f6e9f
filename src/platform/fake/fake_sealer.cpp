/*
 * Keeps sealing readable by putting the entropy in a prefix and the plain text behind it. Sealing
 * and unsealing both build that prefix through blob_for, so the two agree on the format. Each
 * direction has its own call counter and its own queue of scripted failures, all under one mutex.
 */
#include "platform/fake/fake_sealer.hpp"

namespace zt::platform::fake {

std::string FakeSealer::blob_for(std::string_view plain, std::string_view entropy) {
  std::string blob = "sealed[";
  blob += entropy;
  blob += ']';
  blob += plain;
  return blob;
}

Result<std::string> FakeSealer::seal(std::string_view plain, std::string_view entropy) {
  std::lock_guard guard(mutex_);
  // Counted before the failure queue is looked at, so a call that answers with a scripted failure
  // counts too.
  ++seal_calls_;
  if (!seal_failures_.empty()) {
    Fail failure = std::move(seal_failures_.front());
    seal_failures_.pop_front();
    return std::unexpected(std::move(failure));
  }
  return blob_for(plain, entropy);
}

Result<std::string> FakeSealer::unseal(std::string_view blob, std::string_view entropy) {
  std::lock_guard guard(mutex_);
  ++unseal_calls_;
  if (!unseal_failures_.empty()) {
    Fail failure = std::move(unseal_failures_.front());
    unseal_failures_.pop_front();
    return std::unexpected(std::move(failure));
  }
  // With entropy "e" the prefix is "sealed[e]", so "sealed[e]x" gives back "x", and a blob without
  // that prefix is refused.
  const std::string prefix = blob_for("", entropy);
  if (!blob.starts_with(prefix)) return fail("seal.unseal_failed");
  return std::string(blob.substr(prefix.size()));
}

void FakeSealer::fail_next_seal(Fail failure) {
  std::lock_guard guard(mutex_);
  seal_failures_.push_back(std::move(failure));
}

void FakeSealer::fail_next_unseal(Fail failure) {
  std::lock_guard guard(mutex_);
  unseal_failures_.push_back(std::move(failure));
}

std::size_t FakeSealer::seal_calls() const {
  std::lock_guard guard(mutex_);
  return seal_calls_;
}

std::size_t FakeSealer::unseal_calls() const {
  std::lock_guard guard(mutex_);
  return unseal_calls_;
}

}  // namespace zt::platform::fake
