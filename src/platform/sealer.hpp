// Sealing secrets for the current user: what the keyring and the settings store keep on disk.
//
// A sealed blob opens only with the same entropy text and for the same user; anything else (another
// user's blob, other entropy, damaged bytes) fails to open. Blobs are binary; callers that store
// text encode them (base64).
//
// Thread rules: any thread, concurrently.
//
// Failure keys:
//   "seal.key_unreadable" {path, error}     the user's key file exists but cannot be read
//   "seal.key_invalid" {path}               the key file does not hold a key (wrong size)
//   "seal.key_create_failed" {path, error}  no key file yet and none could be made (seal only)
//   "seal.no_key" {path}                    unseal before any key exists: nothing sealed can open
//   "seal.unseal_failed"                    the blob is damaged, or of another key or entropy
//   "seal.seal_failed"                      the cipher itself refused (not expected to happen)
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zt::platform {

class Sealer {
 public:
  virtual ~Sealer() = default;

  [[nodiscard]] virtual Result<std::string> seal(std::string_view plain, std::string_view entropy) = 0;
  [[nodiscard]] virtual Result<std::string> unseal(std::string_view blob, std::string_view entropy) = 0;
};

}  // namespace zt::platform
