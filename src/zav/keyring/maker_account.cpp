/*
 * Reduces a failed keyring read, a missing entry and a misshapen value alike to an empty string,
 * so callers have one case to test.
 */
#include "zav/keyring/maker_account.hpp"

namespace zt::keyring {

std::string maker_service_token(const Keyring& keyring) {
  Result<std::optional<json::Value>> account = keyring_get(keyring, kMakerAccountEntry);
  if (!account || !*account) return {};
  const json::Value* access = (*account)->find("access");
  if (access == nullptr || !access->is_string()) return {};
  return access->as_string();
}

}  // namespace zt::keyring
