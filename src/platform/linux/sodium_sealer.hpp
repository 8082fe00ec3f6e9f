// Sealing with XChaCha20-Poly1305 under a random per-user key kept in a file of the maker's folder,
// which every program of the maker shares, so that what one seals the others open.
//
// Blob: one version byte (1), the 24-byte nonce, the ciphertext with its 16-byte tag. The entropy
// text is the associated data, so a blob opens only with the entropy it was sealed with.
//
// The key file (32 bytes, mode 0600) is made by the first seal that finds none: written to a
// temporary file and hard-linked into place, so two programs racing at their first seal agree on
// one key. It is never replaced afterwards: a key file that cannot be read, or that holds no key,
// fails every seal and unseal, because a new key would make everything sealed so far unreadable.
// The file is read at every call, so a key another program has just made is seen at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/random.hpp"
#include "platform/sealer.hpp"

namespace zt::platform {

class SodiumSealer final : public Sealer {
 public:
  static constexpr unsigned char kVersion = 1;

  // `key_file` is <maker folder>/.seal-key; `random` makes keys and nonces and must outlive this.
  // Fails with "crypto.init_failed".
  [[nodiscard]] static Result<std::unique_ptr<SodiumSealer>> create(std::filesystem::path key_file,
                                                                    Random& random);

  [[nodiscard]] Result<std::string> seal(std::string_view plain, std::string_view entropy) override;
  [[nodiscard]] Result<std::string> unseal(std::string_view blob, std::string_view entropy) override;

 private:
  SodiumSealer(std::filesystem::path key_file, Random& random)
      : key_file_(std::move(key_file)), random_(random) {}

  enum class IfMissing : std::uint8_t { create, fail };
  // The key file's content; nothing when it does not exist.
  [[nodiscard]] Result<std::optional<std::string>> read_key() const;
  [[nodiscard]] Result<std::string> load_key(IfMissing if_missing);

  std::filesystem::path key_file_;
  Random& random_;
};

}  // namespace zt::platform
