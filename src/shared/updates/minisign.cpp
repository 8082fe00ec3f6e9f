/*
 * Reads a minisign public key and checks a signature file against it line by line: the second line
 * signs the data, the fourth signs that signature together with the comment on the third. The
 * decoded blocks are cut by fixed offsets, so each length is checked before its bytes are read.
 * verify_minisign gives the comment back only after both signatures have matched, and
 * trusted_comment_version can then pick the version out of it.
 */
#include "shared/updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/base64.hpp"

namespace zt::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end counts: this length is cut off the line, and what remains must be byte for
// byte the comment that was signed.
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Dropping the carriage return lets a file with Windows line ends verify, as the comment is
    // signed without it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are kept, because the callers pick lines by index; a newline at the very end
    // adds none.
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool sodium_ready() {
  // Runs once, even when several threads arrive together. sodium_init gives 1 when the library was
  // already started, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::expected<MinisignKey, std::string> read_minisign_key(std::string_view text) {
  std::string owned(trim(text));
  if (owned.find(kUntrusted) == std::string::npos) {
    // The base64 of the key file's text, or the key line alone.
    if (auto decoded = base64_decode(owned); decoded && decoded->find(kUntrusted) != std::string::npos) {
      owned = *decoded;
    }
  }
  std::string_view key_line = owned;
  if (owned.find(kUntrusted) != std::string::npos) {
    const auto lines = lines_of(owned);
    if (lines.size() < 2) return std::unexpected(std::string("the public key has no key line"));
    key_line = lines[1];
  }
  auto bytes = base64_decode(trim(key_line));
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The key says "Ed" for both kinds of
  // signature.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the public key is not a minisign key"));
  }
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<std::string, std::string> verify_minisign(std::string_view data,
                                                        std::string_view signature_text,
                                                        const MinisignKey& key) {
  if (!sodium_ready()) return std::unexpected(std::string("the crypto library did not start"));
  const auto lines = lines_of(signature_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature is not a minisign signature"));
  }
  auto sig = base64_decode(trim(lines[1]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature, which is why the signature is
  // read from offset 10.
  if (!sig || sig->size() != 74)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    return std::unexpected(std::string("the signature's algorithm is unknown"));
  }
  // Comparing ids first tells a signature by another key apart from a changed file; the id itself
  // proves nothing.
  if (!std::equal(key.id.begin(), key.id.end(), reinterpret_cast<const unsigned char*>(sig->data() + 2))) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  bool good = false;
  if (algorithm == "ED") {
    // The digest must be the full 64 bytes of BLAKE2b-512, as that is the message the signature
    // was made over.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), key.key.data()) == 0;
  }
  if (!good) return std::unexpected(std::string("the signature does not match the file"));

  const std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("the trusted comment's signature is damaged"));
  }
  // The signed message is the 64 raw signature bytes followed directly by the comment, with no
  // prefix, separator or line end.
  std::string signed_part(sig->data() + 10, 64);
  signed_part += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return std::string(comment);
}

std::string trusted_comment_version(std::string_view comment) {
  constexpr std::string_view field = "version:";
  std::size_t at = 0;
  while ((at = comment.find(field, at)) != std::string_view::npos) {
    // The name counts only at the start of a field: in "file-version:1 version:2.0" the first
    // match follows a '-' and is passed over, and the result is "2.0".
    if (at == 0 || comment[at - 1] == ' ' || comment[at - 1] == '\t') {
      std::string_view value = comment.substr(at + field.size());
      return std::string(value.substr(0, value.find_first_of(" \t")));
    }
    at += field.size();
  }
  return {};
}

}  // namespace zt::updates
