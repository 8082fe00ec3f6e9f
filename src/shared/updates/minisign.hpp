// Checking a download against a minisign signature: Ed25519 over the BLAKE2b-512 digest of the file
// ("ED", what minisign makes by default) or over the file itself (the legacy "Ed"), and the global
// signature over that signature and the trusted comment, so that the comment cannot be swapped.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zt::updates {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// A public key given as minisign's key line (56 base64 characters), as the whole key file's text,
// or as the base64 of that text. The error names what is wrong.
[[nodiscard]] std::expected<MinisignKey, std::string> read_minisign_key(std::string_view text);

// Verifies `data` against the signature file's text. Success gives the trusted comment.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign(std::string_view data,
                                                                      std::string_view signature_text,
                                                                      const MinisignKey& key);

// The value of the "version:" field of a trusted comment ("" when it names none). Fields are
// separated by white space.
[[nodiscard]] std::string trusted_comment_version(std::string_view comment);

}  // namespace zt::updates
