#include "shared/config/sealing.hpp"

#include <optional>
#include <string>

#include "core/base64.hpp"
#include "core/utf8.hpp"

namespace zt::config {
namespace {

std::string seal_text(std::string_view plain, platform::Sealer& sealer, std::optional<Fail>* why = nullptr) {
  auto blob = sealer.seal(plain, kSealEntropy);
  if (!blob) {
    if (why) *why = blob.error();
    return {};
  }
  if (blob->empty()) return {};
  return base64_encode(*blob);
}

// A failure of the key itself, not of the value: the value may open once the key is back.
bool is_key_failure(const Fail& failure) {
  return failure.key == "seal.key_unreadable" || failure.key == "seal.key_invalid";
}

std::string unseal_text(std::string_view text, platform::Sealer& sealer, std::optional<Fail>& key_failure) {
  const std::optional<std::string> blob = base64_decode(text);
  if (!blob) return {};
  auto plain = sealer.unseal(*blob, kSealEntropy);
  if (!plain) {
    if (is_key_failure(plain.error()) && !key_failure) key_failure = plain.error();
    return {};
  }
  if (!is_valid_utf8(*plain)) return {};
  return std::move(*plain);
}

// The stored form of a Twitch token: sealed; an empty one (it did not open this run, or there is
// none) as the kept text when there is one, else empty. A token that cannot be sealed fails: a new
// or renewed token written as the old text or as nothing would send the next start to Twitch with a
// refresh token it has already replaced, or with none.
Status seal_twitch_token(std::string& token, platform::Sealer& sealer, const std::string* kept_text,
                         const KeptSeals* kept) {
  if (token.empty()) {
    token = kept_text ? *kept_text : std::string();
    return ok();
  }
  std::optional<Fail> why;
  std::string sealed = seal_text(token, sealer, &why);
  if (sealed.empty()) return std::unexpected(why ? *why : kept ? kept->why : Fail("seal.seal_failed"));
  token = std::string(kSealedTwitchPrefix) + sealed;
  return ok();
}

void unseal_twitch_token(std::string& token, platform::Sealer& sealer, bool& damaged,
                         std::optional<Fail>& key_failure) {
  if (is_damaged_twitch_token(token)) {
    token.clear();
    damaged = true;
    return;
  }
  if (!token.starts_with(kSealedTwitchPrefix)) return;  // empty, or the clear token of an older file
  token = unseal_text(std::string_view(token).substr(kSealedTwitchPrefix.size()), sealer, key_failure);
}

}  // namespace

Status seal_for_file(records::Config& c, platform::Sealer& sealer, const KeptSeals* kept) {
  std::optional<Fail> seal_failure;
  c.token_sealed = c.token.empty() ? std::string() : seal_text(c.token, sealer, &seal_failure);
  if (c.token_sealed.empty() && kept) {
    // The kept text is the token only while the token is the one this run started with; a token
    // typed or cleared since would be silently replaced by the old one (and a clear one with no kept
    // text dropped), so that save fails.
    const bool unchanged = c.token == kept->token && (c.token.empty() || !kept->token_sealed.empty());
    if (!unchanged) return std::unexpected(seal_failure ? *seal_failure : kept->why);
    c.token_sealed = kept->token_sealed;
  }
  // A shared sign-in lives in the keyring; the file gets its tokens blank whatever is sealed here.
  if (c.twitch_auth.shared) return ok();
  const bool same_sign_in = kept && !kept->login.empty() && c.twitch_auth.login == kept->login;
  ZT_TRY(seal_twitch_token(c.twitch_auth.access, sealer, same_sign_in ? &kept->access : nullptr, kept));
  ZT_TRY(seal_twitch_token(c.twitch_auth.refresh, sealer, same_sign_in ? &kept->refresh : nullptr, kept));
  return ok();
}

bool is_damaged_twitch_token(std::string_view token) {
  return !token.empty() && !token.starts_with(kSealedTwitchPrefix) &&
         token.find(':') != std::string_view::npos;
}

records::Config unseal_alerts_token(records::Config c, platform::Sealer& sealer, bool* damaged,
                                    std::optional<KeptSeals>* kept) {
  bool found = false;
  std::optional<Fail> key_failure;
  KeptSeals as_read{.token_sealed = c.token_sealed,
                    .access = c.twitch_auth.access,
                    .refresh = c.twitch_auth.refresh,
                    .login = c.twitch_auth.login,
                    .token = {},
                    .why = {}};
  unseal_twitch_token(c.twitch_auth.access, sealer, found, key_failure);
  unseal_twitch_token(c.twitch_auth.refresh, sealer, found, key_failure);
  if (damaged) *damaged = found;
  if (c.token.empty() && !c.token_sealed.empty()) {
    if (c.token_sealed.starts_with(kPlainTokenPrefix)) {
      c.token = c.token_sealed.substr(kPlainTokenPrefix.size());
    } else {
      c.token = unseal_text(c.token_sealed, sealer, key_failure);
    }
  }
  as_read.token = c.token;
  if (key_failure && kept) {
    // Only what is really sealed is kept; a clear Twitch token is in memory already. The donation
    // token's clear form of an older file is kept too: it cannot be sealed this run either, and
    // written back as it was it is not lost.
    if (!as_read.access.starts_with(kSealedTwitchPrefix)) as_read.access.clear();
    if (!as_read.refresh.starts_with(kSealedTwitchPrefix)) as_read.refresh.clear();
    as_read.why = std::move(*key_failure);
    *kept = std::move(as_read);
  }
  return c;
}

}  // namespace zt::config
