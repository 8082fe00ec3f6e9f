// A Steam account whose files hold a game's key binds: an element of the `steam_accounts` reply.
#pragma once

#include <cstdint>
#include <string>

namespace zt::steam {

struct SteamAccount {
  std::uint32_t id = 0;
  std::string name{};           // persona name
  std::uint64_t played_at = 0;  // last write of the account's key file, Unix seconds
  friend bool operator==(const SteamAccount&, const SteamAccount&) = default;
};

}  // namespace zt::steam
