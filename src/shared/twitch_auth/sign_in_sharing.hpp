// Carrying a Twitch sign-in between the settings and the keyring the maker's programs share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/records/keyring_and_catalogue.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::twitch_auth {

// What a stored sign-in replaced in the keyring, so that it can be taken back.
struct SharedLoginUndo {
  std::string client_id;
  std::string user_id;
  std::string written_access;                    // empty: nothing was written
  std::optional<records::TwitchToken> previous;  // the account's token before, if any
  std::string previous_channel;                  // the channel slot before
};

struct SharedLogin {
  records::Auth auth;         // `shared` true when both steps worked
  std::optional<Fail> error;  // the first step that failed
  SharedLoginUndo undo;
};

// What the start-up found for the settings' sign-in.
enum class MigrationKind : std::uint8_t {
  unchanged,       // nothing to do
  loaded,          // a shared sign-in, its tokens read from the keyring
  migrated,        // a sign-in kept here moved into the keyring (or met its stored copy there)
  adopted,         // no sign-in here: the keyring's channel account taken over
  gone,            // a shared sign-in removed in another program
  kept,            // a sign-in kept here that could not move; `error` says why
  keyring_failed,  // the keyring could not be read; `error` says why, nothing changes
};

struct Migration {
  records::Auth auth;  // the sign-in to go on with
  MigrationKind kind = MigrationKind::unchanged;
  std::optional<Fail> error;
};

// Reconciles the settings' sign-in with the keyring, once at start, before any Twitch connection.
// Reads and writes the keyring only; the caller applies the result (replaces the sign-in unless
// unchanged or keyring_failed; saves for migrated, adopted and gone). `here_off` is the settings'
// "signed out here only" flag, which keeps the keyring's channel account from being adopted.
[[nodiscard]] Migration migrate_twitch_token(const keyring::Keyring& keyring, std::string_view client_id,
                                             const records::Auth& auth, bool here_off);

// Stores a freshly granted sign-in: its token under "twitch:<client>:<user>", then the account as
// the channel slot (replacing whichever account held it).
[[nodiscard]] SharedLogin store_twitch_login_shared(const keyring::Keyring& keyring,
                                                    std::string_view client_id, records::Auth auth);

// Takes a stored sign-in back (it was cancelled meanwhile): while the account's entry still holds
// the token written, the token before is put back (or the entry removed), and the channel slot goes
// back to its account before while it still names this one. What another program or a sign-out
// changed since is left as it is.
void undo_twitch_login_shared(const keyring::Keyring& keyring, const SharedLoginUndo& undo);

}  // namespace zt::twitch_auth
