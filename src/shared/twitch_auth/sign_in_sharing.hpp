// Carrying a Twitch sign-in between the settings and the keyring the maker's programs share.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::twitch_auth {

struct SharedLogin {
  records::Auth auth;         // `shared` true when both steps worked
  std::optional<Fail> error;  // the first step that failed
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

}  // namespace zt::twitch_auth
