#include "shared/config/sealing.hpp"

#include <optional>
#include <string>

#include "core/base64.hpp"
#include "core/utf8.hpp"

namespace zt::config {
namespace {

std::string seal_text(std::string_view plain, platform::Sealer& sealer) {
  auto blob = sealer.seal(plain, kSealEntropy);
  if (!blob || blob->empty()) return {};
  return base64_encode(*blob);
}

std::string unseal_text(std::string_view text, platform::Sealer& sealer) {
  const std::optional<std::string> blob = base64_decode(text);
  if (!blob) return {};
  auto plain = sealer.unseal(*blob, kSealEntropy);
  if (!plain || !is_valid_utf8(*plain)) return {};
  return std::move(*plain);
}

void seal_twitch_token(std::string& token, platform::Sealer& sealer) {
  if (token.empty()) return;
  std::string sealed = seal_text(token, sealer);
  token = sealed.empty() ? std::string() : std::string(kSealedTwitchPrefix) + sealed;
}

void unseal_twitch_token(std::string& token, platform::Sealer& sealer, bool& damaged) {
  if (is_damaged_twitch_token(token)) {
    token.clear();
    damaged = true;
    return;
  }
  if (!token.starts_with(kSealedTwitchPrefix)) return;  // empty, or the clear token of an older file
  token = unseal_text(std::string_view(token).substr(kSealedTwitchPrefix.size()), sealer);
}

}  // namespace

void seal_for_file(records::Config& c, platform::Sealer& sealer) {
  c.token_sealed = c.token.empty() ? std::string() : seal_text(c.token, sealer);
  // A shared sign-in lives in the keyring; the file gets its tokens blank whatever is sealed here.
  if (c.twitch_auth.shared) return;
  seal_twitch_token(c.twitch_auth.access, sealer);
  seal_twitch_token(c.twitch_auth.refresh, sealer);
}

bool is_damaged_twitch_token(std::string_view token) {
  return !token.empty() && !token.starts_with(kSealedTwitchPrefix) &&
         token.find(':') != std::string_view::npos;
}

records::Config unseal_alerts_token(records::Config c, platform::Sealer& sealer, bool* damaged) {
  bool found = false;
  unseal_twitch_token(c.twitch_auth.access, sealer, found);
  unseal_twitch_token(c.twitch_auth.refresh, sealer, found);
  if (damaged) *damaged = found;
  if (!c.token.empty() || c.token_sealed.empty()) return c;
  if (c.token_sealed.starts_with(kPlainTokenPrefix)) {
    c.token = c.token_sealed.substr(kPlainTokenPrefix.size());
  } else {
    c.token = unseal_text(c.token_sealed, sealer);
  }
  return c;
}

}  // namespace zt::config
