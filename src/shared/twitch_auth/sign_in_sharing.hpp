// Carrying a Twitch sign-in between the settings and the keyring the maker's programs share.
#pragma once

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

// Stores a freshly granted sign-in: its token under "twitch:<client>:<user>", then the account as
// the channel slot (replacing whichever account held it).
[[nodiscard]] SharedLogin store_twitch_login_shared(const keyring::Keyring& keyring,
                                                    std::string_view client_id, records::Auth auth);

}  // namespace zt::twitch_auth
