#include "shared/twitch_auth/sign_in_sharing.hpp"

#include "zav/keyring/twitch_records.hpp"
#include "shared/twitch_auth/stored_token.hpp"

namespace zt::twitch_auth {

SharedLogin store_twitch_login_shared(const keyring::Keyring& keyring, std::string_view client_id,
                                      records::Auth auth) {
  SharedLogin result;
  Status stored = keyring::twitch_token_save(keyring, client_id, copy_twitch_login(auth));
  if (stored) stored = keyring::twitch_slots_write(keyring, keyring::Slot::channel, auth.broadcaster_id);
  auth.shared = stored.has_value();
  if (!stored) result.error = std::move(stored).error();
  result.auth = std::move(auth);
  return result;
}

}  // namespace zt::twitch_auth
