/*
 * Converts sign-ins to and from their stored form and renews the shared token after Twitch has
 * refused it. `load_twitch_token` takes the keyring's lock, reads the entry, picks the stored
 * token or a refreshed one, and writes back only if the stored value would change. The lock is
 * held from before the read until after the write, the refresh request included.
 */
#include "shared/twitch_auth/stored_token.hpp"

#include <algorithm>
#include <array>

#include "codec/json/parse.hpp"
#include "codec/read/readers.hpp"
#include "zav/keyring/twitch_records.hpp"
#include "shared/twitch_auth/device_flow.hpp"

namespace zt::twitch_auth {

TwitchToken copy_twitch_login(const records::Auth& auth) {
  TwitchToken token;
  token.access = auth.access;
  token.refresh = auth.refresh;
  token.scopes = auth.scopes;
  token.login = auth.login;
  token.user_id = auth.broadcaster_id;
  return token;
}

json::Value serialize_twitch_token(const TwitchToken& token) {
  return keyring::twitch_token_value(token);
}

Result<TwitchToken> deserialize_twitch_token(const json::Value& value) {
  auto token = read::read_twitch_token_value(value);
  if (!token) return fail("keyring.unreadable");
  return std::move(*token);
}

TwitchTokenField twitch_token_field(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, TwitchTokenField>, 8> kFields{{
      {"access", TwitchTokenField::access},
      {"refresh", TwitchTokenField::refresh},
      {"scopes", TwitchTokenField::scopes},
      {"login", TwitchTokenField::login},
      {"user_id", TwitchTokenField::user_id},
      {"name", TwitchTokenField::name},
      {"expires", TwitchTokenField::expires},
      {"updated", TwitchTokenField::updated},
  }};
  for (const auto& [field_name, field] : kFields) {
    if (field_name == name) return field;
  }
  return TwitchTokenField::ignored;
}

Result<TwitchToken> load_twitch_token(const keyring::Keyring& keyring, const TwitchApi& api,
                                      std::string_view client_id, std::string_view user_id,
                                      std::string_view refused, std::string_view refresh_client_id) {
  const std::string key = keyring::twitch_token_entry(client_id, user_id);
  // Must come before the load. A program that waits here reads the entry after the first has
  // stored its new token, and so takes that token without asking Twitch again.
  keyring::KeyringLock lock = ZT_TRY(keyring::keyring_lock(keyring));
  keyring::Entries entries = ZT_TRY(keyring::keyring_load_for_write(keyring, lock));

  // The stored entry: its plain value (for the comparison below) and the token read strictly.
  const auto found = entries.find(key);
  if (found == entries.end()) return fail("keyring.twitch_removed");
  Result<std::optional<std::string>> plain = keyring::keyring_unseal_text(keyring, found->second);
  if (!plain || !*plain) return fail("keyring.twitch_removed");
  auto stored_value = json::parse_json(**plain);
  read::ReadResult<TwitchToken> stored = read::twitch_token_from_text(**plain);
  if (!stored_value || !stored) return fail("keyring.twitch_removed");

  TwitchToken chosen;
  // With "a1" refused, a stored "a2" is taken as it is, while a stored "a1" or an empty one has to
  // be refreshed.
  if (!stored->access.empty() && stored->access != refused) {
    chosen = *stored;  // another program has renewed it already
  } else {
    chosen = ZT_TRY(twitch_refresh(api, refresh_client_id, stored->refresh));
    // The account id is kept from the entry. The refresh may also leave out login, name and
    // scopes; without these lines the write below would erase them.
    chosen.user_id = stored->user_id;
    if (chosen.login.empty()) chosen.login = stored->login;
    if (chosen.name.empty()) chosen.name = stored->name;
    if (chosen.scopes.empty()) chosen.scopes = stored->scopes;
    // A clock before 1970 gives a negative time, which would turn into a huge number when made
    // unsigned; it is stored as 0.
    chosen.updated = static_cast<std::uint64_t>(std::max<std::int64_t>(api.clock->unix_ms(), 0));
  }

  const json::Value value = serialize_twitch_token(chosen);
  // Compares the JSON values, not the tokens: an entry that lacks members can read as the same
  // token but differs here, so it is written back in full.
  if (value != *stored_value) {
    const std::string sealed = ZT_TRY(keyring::keyring_seal(keyring, value));
    entries.insert_or_assign(key, json::Value(sealed));
    ZT_TRY(keyring::keyring_store(keyring, lock, entries));
  }
  // Goes through the strict reader again, so the caller gets what a later load of this entry would
  // give.
  return deserialize_twitch_token(value);
}

}  // namespace zt::twitch_auth
