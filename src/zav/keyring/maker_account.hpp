// The streamer's sign-in to the maker's service, which the maker's account program keeps in the
// keyring as "zav:account" {"access": "..."}: the bearer token of every request to that service.
//
// Thread rules: any thread. The token is a secret: callers put it in an Authorization header and
// nowhere else (no log line, no message, no page).
#pragma once

#include <string>
#include <string_view>

#include "zav/keyring/keyring.hpp"

namespace zt::keyring {

inline constexpr std::string_view kMakerAccountEntry = "zav:account";

// The access token; "" while there is none (no entry, no text `access`, or a keyring that cannot be
// read: either way no request can be authorised).
[[nodiscard]] std::string maker_service_token(const Keyring& keyring);

}  // namespace zt::keyring
