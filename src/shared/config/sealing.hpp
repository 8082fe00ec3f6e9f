// The tokens that config.json keeps sealed for the current user: the donation widget token and the
// Twitch tokens of a sign-in kept only in these settings.
//
// The donation token is held in clear as `token` in memory and stored only as `token_sealed`, one of
//   ""                   no token (or sealing failed for that save)
//   base64 of a blob     the token sealed for the current user
//   "plain:" + token     the token in clear, as an older version may have left it (read; written back
//                        as it was only while the seal key cannot be read, see KeptSeals)
// Twitch tokens keep their own members. A sealed one is "sealed:" + base64 of its blob; Twitch's
// tokens are plain letters and digits, so no clear token ever starts that way and the clear tokens of
// older files are read as they are.
//
// Everything here works on the caller's copy; sealing failures are absorbed as described per
// function, so these never fail. Thread rules: any thread (the Sealer is).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/records/settings.hpp"
#include "platform/sealer.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::config {

// The associated text of every seal and unseal: the one the keyring of the maker's programs uses, so
// both stores agree on what they can open.
using keyring::kSealEntropy;

inline constexpr std::string_view kPlainTokenPrefix = "plain:";
inline constexpr std::string_view kSealedTwitchPrefix = "sealed:";

// The sealed texts of a config.json read while the seal key itself could not be read (no access,
// not a key): nothing of them opened, so the run has no tokens, but the texts are the only copy of
// them and are written back as they were, so the tokens return once the key can be read again.
struct KeptSeals {
  std::string token_sealed;  // as the file held them
  std::string access;        // with their "sealed:" prefix
  std::string refresh;
  std::string login;  // the sign-in they belong to: another sign-in (or a sign-out) drops them
  std::string token;  // the donation token this run started with ("" when it did not open)
  Fail why;           // "seal.key_unreadable" or "seal.key_invalid"
};

// Makes `c` the form config.json stores: `token_sealed` from `token` ("" when the token is empty or
// cannot be sealed), and, for a sign-in that is not shared, each non-empty Twitch token sealed. `token`
// itself is left for the writer, which never writes it. With `kept`, a donation token that is empty
// or cannot be sealed is stored as its kept text instead, but only while it is still the one the run
// started with: a token changed or cleared since that cannot be sealed fails with the seal's error
// (or the kept one's `why`), and nothing must be written. An empty Twitch token is stored as its kept
// text while the sign-in is still the kept one's (it did not open this run); a Twitch token that
// cannot be sealed fails the same way, kept texts or not.
Status seal_for_file(records::Config& c, platform::Sealer& sealer, const KeptSeals* kept = nullptr);

// Restores the clear tokens of a record read from config.json. `token` comes from `token_sealed`
// unless `token` is already set or nothing is sealed; the Twitch tokens are restored whatever the
// donation token's state. A value that does not open (another user's or key's blob, a hand-edited
// text, bytes that are not UTF-8) gives the empty text. `token_sealed` is kept as read.
// A Twitch token holding ':' that is not a sealed text ("Sealed:...", a prefix damaged by hand) is
// damage, never a clear token: it gives the empty text and sets `*damaged` when given.
// When a value did not open because the seal key cannot be read, `*kept` (when given) receives the
// sealed texts as read.
[[nodiscard]] records::Config unseal_alerts_token(records::Config c, platform::Sealer& sealer,
                                                  bool* damaged = nullptr,
                                                  std::optional<KeptSeals>* kept = nullptr);

// A Twitch token as config.json holds it that is neither empty, sealed nor a clear token (clear
// tokens never hold ':').
[[nodiscard]] bool is_damaged_twitch_token(std::string_view token);

}  // namespace zt::config
