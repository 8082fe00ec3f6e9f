// A reversible stand-in for sealing: the blob is readable text, "sealed[<entropy>]<plain>", so a
// test can build stored values (blob_for) and read what was stored. Unsealing checks the entropy as
// the real sealer does. A scripted failure answers the next call of its kind.
//
// Thread rules: any thread.
#pragma once

#include <deque>
#include <mutex>

#include "platform/sealer.hpp"

namespace zt::platform::fake {

class FakeSealer final : public Sealer {
 public:
  [[nodiscard]] static std::string blob_for(std::string_view plain, std::string_view entropy);

  [[nodiscard]] Result<std::string> seal(std::string_view plain, std::string_view entropy) override;
  [[nodiscard]] Result<std::string> unseal(std::string_view blob, std::string_view entropy) override;

  void fail_next_seal(Fail failure);
  void fail_next_unseal(Fail failure);

  [[nodiscard]] std::size_t seal_calls() const;
  [[nodiscard]] std::size_t unseal_calls() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Fail> seal_failures_;
  std::deque<Fail> unseal_failures_;
  std::size_t seal_calls_ = 0;
  std::size_t unseal_calls_ = 0;
};

}  // namespace zt::platform::fake
