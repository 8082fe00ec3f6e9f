/*
 * Seals and opens texts with a key that is read from disk at every call, so the key file is the
 * only state that sealers share. Both seal and unseal begin in load_key, but only seal lets it
 * make a missing key. The cipher then works directly on the blob's bytes, at fixed offsets behind
 * the header.
 */
#include "platform/linux/sodium_sealer.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/linux/sodium.hpp"

namespace zt::platform {
namespace {

constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The ciphertext starts at offset 25: byte 0 is the version, bytes 1 to 24 are the nonce.
constexpr std::size_t kHeaderSize = 1 + kNonceSize;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

std::string random_hex(Random& random, std::size_t byte_count) {
  const std::string bytes = random.bytes(byte_count);
  // sodium_bin2hex also writes a terminating NUL, so 8 bytes need room for 17 characters; dropping
  // the NUL leaves 16.
  std::string hex(2 * byte_count + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes_of(bytes), bytes.size());
  hex.pop_back();
  return hex;
}

}  // namespace

Result<std::unique_ptr<SodiumSealer>> SodiumSealer::create(std::filesystem::path key_file, Random& random) {
  ZT_TRY(sodium_ready());
  return std::unique_ptr<SodiumSealer>(new SodiumSealer(std::move(key_file), random));
}

Result<std::optional<std::string>> SodiumSealer::read_key() const {
  Result<std::optional<std::string>> read = read_file(key_file_);
  if (!read) {
    return fail("seal.key_unreadable",
                {{"path", path_text(key_file_)}, {"error", read.error().arg("error")}});
  }
  if (*read && (*read)->size() != kKeySize) return fail("seal.key_invalid", {{"path", path_text(key_file_)}});
  return read;
}

Result<std::string> SodiumSealer::load_key(IfMissing if_missing) {
  if (std::optional<std::string> key = ZT_TRY(read_key())) return std::move(*key);
  if (if_missing == IfMissing::fail) return fail("seal.no_key", {{"path", path_text(key_file_)}});

  std::string fresh = random_.bytes(kKeySize);
  // The pid and a random part give every racing thread and process a temporary file of its own.
  const std::string temp_name =
      ".seal-key." + std::to_string(::getpid()) + "." + random_hex(random_, 8) + ".tmp";
  const Result<CreateOutcome> created = write_file_once(key_file_, fresh, temp_name);
  if (!created) {
    return fail("seal.key_create_failed",
                {{"path", path_text(key_file_)}, {"error", created.error().arg("error")}});
  }
  // Only the writer whose file took the name may use its own key. A loser that sealed with `fresh`
  // would produce a blob that nobody could open, since that key is stored nowhere.
  if (*created == CreateOutcome::created) return fresh;

  // Someone else's key won the race: use that one. A name that exists but still reads as absent is
  // a link to nowhere, which is no key either.
  if (std::optional<std::string> key = ZT_TRY(read_key())) return std::move(*key);
  return fail("seal.key_unreadable", {{"path", path_text(key_file_)}, {"error", error_text(ENOENT)}});
}

Result<std::string> SodiumSealer::seal(std::string_view plain, std::string_view entropy) {
  const std::string key = ZT_TRY(load_key(IfMissing::create));
  std::string blob(kHeaderSize + plain.size() + kTagSize, '\0');
  blob[0] = static_cast<char>(kVersion);
  // Each seal draws a new nonce, because repeating one under the same key would expose how the
  // texts relate.
  random_.fill(std::as_writable_bytes(std::span(blob).subspan(1, kNonceSize)));
  unsigned long long sealed_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes_of(blob) + kHeaderSize, &sealed_size, bytes_of(plain),
                                                 plain.size(), bytes_of(entropy), entropy.size(), nullptr,
                                                 bytes_of(blob) + 1, bytes_of(key)) != 0) {
    return fail("seal.seal_failed");
  }
  // For "hello" the cipher reports 5 + 16 = 21 bytes, which makes a blob of 46.
  blob.resize(kHeaderSize + static_cast<std::size_t>(sealed_size));
  return blob;
}

Result<std::string> SodiumSealer::unseal(std::string_view blob, std::string_view entropy) {
  // A key made now could not open an older blob, so a missing one is an error. Key errors come
  // before any check of the blob.
  const std::string key = ZT_TRY(load_key(IfMissing::fail));
  // The length test comes first: it guards the read of byte 0 and keeps the unsigned subtraction
  // below from wrapping. The minimum of 41 bytes is a sealed empty text.
  if (blob.size() < kHeaderSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion) {
    return fail("seal.unseal_failed");
  }
  std::string plain(blob.size() - kHeaderSize - kTagSize, '\0');
  unsigned long long plain_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          bytes_of(plain), &plain_size, nullptr, bytes_of(blob) + kHeaderSize, blob.size() - kHeaderSize,
          bytes_of(entropy), entropy.size(), bytes_of(blob) + 1, bytes_of(key)) != 0) {
    // A wrong key, other entropy and altered bytes all end here, as the tag check cannot tell them
    // apart.
    return fail("seal.unseal_failed");
  }
  plain.resize(static_cast<std::size_t>(plain_size));
  return plain;
}

}  // namespace zt::platform
