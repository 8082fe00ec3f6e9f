/*
 * Moves a sign-in between the settings' record and the shared keyring, where a token is stored per
 * client and account and a channel slot names the account in use. At start, `migrate_twitch_token`
 * decides which side to go on with. After a new sign-in, `store_twitch_login_shared` writes the
 * token first and the slot second, noting what each replaced, and `undo_twitch_login_shared` uses
 * those notes to take it back. A sign-in is marked shared only when its token is known to be in
 * the keyring.
 */
#include "shared/twitch_auth/sign_in_sharing.hpp"

#include "shared/twitch_auth/stored_token.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::twitch_auth {

namespace {

// The token's `user_id` becomes `broadcaster_id`. Its name and times have no place in the
// settings' record and are left out.
records::Auth auth_from_token(const records::TwitchToken& token) {
  return records::Auth{.access = token.access,
                       .refresh = token.refresh,
                       .broadcaster_id = token.user_id,
                       .login = token.login,
                       .scopes = token.scopes,
                       .shared = true};
}

// A new sign-in of this program may take the channel slot only when nobody holds it.
void claim_empty_channel_slot(const keyring::Keyring& keyring, std::string_view user_id) {
  // The slot only names an account whose token is already stored, so a failed write here is
  // ignored and the migration still counts.
  if (keyring::twitch_slots_read(keyring).channel.empty())
    (void)keyring::twitch_slots_write(keyring, keyring::Slot::channel, user_id);
}

Migration keyring_failed(const records::Auth& auth, Fail error) {
  return Migration{auth, MigrationKind::keyring_failed, std::move(error)};
}

}  // namespace

Migration migrate_twitch_token(const keyring::Keyring& keyring, std::string_view client_id,
                               const records::Auth& auth, bool here_off) {
  using keyring::twitch_token_load;
  // For a shared sign-in the keyring decides: its tokens replace those in `auth`, and a missing
  // entry or an empty access token means the sign-in is gone.
  if (auth.shared) {
    auto stored = twitch_token_load(keyring, client_id, auth.broadcaster_id);
    if (!stored) return keyring_failed(auth, stored.error());
    if (*stored && !(*stored)->access.empty()) return {auth_from_token(**stored), MigrationKind::loaded, {}};
    return {records::Auth{}, MigrationKind::gone, {}};
  }
  if (!auth.access.empty()) {
    // Entries are stored by account id, so without one there is no place to move the token to.
    if (auth.broadcaster_id.empty()) return {auth, MigrationKind::kept, Fail("twitch.no_channel_id")};
    auto stored = twitch_token_load(keyring, client_id, auth.broadcaster_id);
    if (!stored) return keyring_failed(auth, stored.error());
    // A copy already stored wins over the one from the settings, which is then not saved: writing
    // it could overwrite a token renewed since by another program.
    if (*stored && !(*stored)->access.empty()) {
      records::Auth moved = auth_from_token(**stored);
      claim_empty_channel_slot(keyring, moved.broadcaster_id);
      return {std::move(moved), MigrationKind::migrated, {}};
    }
    if (Status saved = keyring::twitch_token_save(keyring, client_id, copy_twitch_login(auth)); !saved)
      return {auth, MigrationKind::kept, saved.error()};
    // Marked shared only after the save has worked; when it fails, the sign-in stays in the
    // settings and can still be used from there.
    records::Auth moved = auth;
    moved.shared = true;
    claim_empty_channel_slot(keyring, moved.broadcaster_id);
    return {std::move(moved), MigrationKind::migrated, {}};
  }
  // Reached only with no sign-in here, so adopting the channel account replaces nothing.
  if (!here_off) {
    const keyring::Slots slots = keyring::twitch_slots_read(keyring);
    if (!slots.channel.empty()) {
      auto stored = twitch_token_load(keyring, client_id, slots.channel);
      if (!stored) return keyring_failed(auth, stored.error());
      if (*stored && !(*stored)->access.empty())
        return {auth_from_token(**stored), MigrationKind::adopted, {}};
    }
  }
  // Also the result when the slot is empty or names an account with no usable token.
  return {auth, MigrationKind::unchanged, {}};
}

SharedLogin store_twitch_login_shared(const keyring::Keyring& keyring, std::string_view client_id,
                                      records::Auth auth) {
  SharedLogin result;
  result.undo.client_id = std::string(client_id);
  result.undo.user_id = auth.broadcaster_id;
  // The old token and slot must be read before the writes below replace them. If the token cannot
  // be read, `previous` stays empty, as when there was none.
  if (auto before = keyring::twitch_token_load(keyring, client_id, auth.broadcaster_id); before && *before)
    result.undo.previous = std::move(**before);
  result.undo.previous_channel = keyring::twitch_slots_read(keyring).channel;
  Status stored = keyring::twitch_token_save(keyring, client_id, copy_twitch_login(auth));
  // Noted as soon as the token is saved, even if the slot write then fails, so that an undo still
  // finds the entry to take back.
  if (stored) result.undo.written_access = auth.access;
  if (stored) stored = keyring::twitch_slots_write(keyring, keyring::Slot::channel, auth.broadcaster_id);
  auth.shared = stored.has_value();
  if (!stored) result.error = std::move(stored).error();
  result.auth = std::move(auth);
  return result;
}

void undo_twitch_login_shared(const keyring::Keyring& keyring, const SharedLoginUndo& undo) {
  if (undo.written_access.empty()) return;
  auto now = keyring::twitch_token_load(keyring, undo.client_id, undo.user_id);
  // A different access token means the entry was renewed or replaced after our write, so both it
  // and the slot are left alone.
  if (!now || !*now || (*now)->access != undo.written_access) return;
  // Read before the entry is removed, because removing it also clears the slots that name the
  // account.
  const bool slot_ours = keyring::twitch_slots_read(keyring).channel == undo.user_id;
  if (undo.previous) {
    (void)keyring::twitch_token_save(keyring, undo.client_id, *undo.previous);
  } else {
    // Also clears the slots naming the account, which then point at a token that is gone.
    (void)keyring::twitch_token_forget(keyring, undo.client_id, undo.user_id);
  }
  // If account A held the slot before B signed in, the slot goes back to A. With no token and no
  // channel before, the removal above has already cleared it and no write is needed.
  if (slot_ours && undo.previous_channel != undo.user_id && (undo.previous || !undo.previous_channel.empty()))
    (void)keyring::twitch_slots_write(keyring, keyring::Slot::channel, undo.previous_channel);
}

}  // namespace zt::twitch_auth
