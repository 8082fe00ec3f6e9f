// Two records that live outside config.json but are read by the same codec: a Twitch sign-in as the
// shared keyring stores it, and one entry of the games catalogue (list.json and the service's
// answers). Both are plain aggregates with their descriptors; the keyring and the catalogue code
// name them from here so that the codec stays below them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/records/describe.hpp"

namespace zt::records {

// One signed-in Twitch account in the keyring, shared with the maker's other programs.
struct TwitchToken {
  std::string access{};
  std::string refresh{};
  std::vector<std::string> scopes{};
  std::string login{};
  std::string user_id{};
  std::string name{};         // display name
  std::uint64_t expires = 0;  // Unix seconds; 0 when unknown
  std::uint64_t updated = 0;  // Unix milliseconds of the last save
  friend bool operator==(const TwitchToken&, const TwitchToken&) = default;
};

// A games-catalogue entry. `id` and `name` have no default: an entry without them is refused.
struct GameInfo {
  std::string id{};
  std::string name{};
  std::vector<std::string> exe{};  // executable names that tell the running game
  std::uint64_t version = 0;
  friend bool operator==(const GameInfo&, const GameInfo&) = default;
};

template <>
struct Describe<TwitchToken> {
  static constexpr std::string_view name = "TwitchToken";
  static constexpr std::string_view expecting = "struct TwitchToken";
  static constexpr auto fields = std::tuple{
      field("access", &TwitchToken::access),   field("refresh", &TwitchToken::refresh),
      field("scopes", &TwitchToken::scopes),   field("login", &TwitchToken::login),
      field("user_id", &TwitchToken::user_id), field("name", &TwitchToken::name),
      field("expires", &TwitchToken::expires), field("updated", &TwitchToken::updated),
  };
  static TwitchToken make_default() { return {}; }
};

template <>
struct Describe<GameInfo> {
  static constexpr std::string_view name = "GameInfo";
  static constexpr std::string_view expecting = "struct GameInfo";
  static constexpr auto fields = std::tuple{
      required_field("id", &GameInfo::id),
      required_field("name", &GameInfo::name),
      field("exe", &GameInfo::exe),
      field("version", &GameInfo::version),
  };
  // Only the optional fields take these values; the required ones come from the input or fail.
  static GameInfo make_default() { return {}; }
};

}  // namespace zt::records
