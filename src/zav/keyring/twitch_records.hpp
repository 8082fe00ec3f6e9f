// Twitch sign-ins in the keyring, shared by the maker's programs: one `TwitchToken` entry per
// account and client id ("twitch:<client id>:<user id>"), and the "twitch_slots" entry that names
// which stored account is the streamer's channel and which the bot. A sign-in made in one program is
// so used by the others, and a logout everywhere removes it for all of them.
//
// Records are written as objects with every member. They are read strictly: a member given twice, or
// of the wrong type (a negative or fractional number, a list holding a non-text), makes the whole
// record unreadable; a missing member takes its default and an unknown one is skipped; the array form
// in declaration order is read too.
//
// Every write reads the old value inside the same hold of the lock. Errors come from the keyring
// only (keyring.hpp); nothing here logs, and no token ever reaches a message.
//
// Thread rules: any thread, concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "codec/json/value.hpp"
#include "codec/records/describe.hpp"
#include "codec/records/keyring_and_catalogue.hpp"
#include "core/result.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::keyring {

using records::TwitchToken;

// The accounts that act as the channel and as the bot: user ids of stored tokens, "" for none.
struct Slots {
  std::string channel{};
  std::string bot{};
  friend bool operator==(const Slots&, const Slots&) = default;
};

enum class Slot : std::uint8_t { channel, bot };

inline constexpr std::string_view kSlotsEntry = "twitch_slots";

// "twitch:" + client id + ":" + user id.
[[nodiscard]] std::string twitch_token_entry(std::string_view client_id, std::string_view user_id);

// The JSON objects of the records, every member present.
[[nodiscard]] json::Value twitch_token_value(const TwitchToken& token);
[[nodiscard]] json::Value slots_value(const Slots& slots);

// Stores the token under its user id with `updated` set to now (Unix milliseconds).
[[nodiscard]] Status twitch_token_save(const Keyring& keyring, std::string_view client_id, TwitchToken token);

// The stored token; nothing when there is no such entry. A keyring or an entry that is there but
// cannot be read is a failure ("keyring.unreadable", ...), never taken for a missing sign-in.
[[nodiscard]] Result<std::optional<TwitchToken>> twitch_token_load(const Keyring& keyring,
                                                                   std::string_view client_id,
                                                                   std::string_view user_id);

// Removes the token (nothing is written when it is missing or does not open), then, in a second
// hold of the lock, clears the slots that name this user id. A failure of the removal returns at
// once and leaves the slots alone.
[[nodiscard]] Status twitch_token_forget(const Keyring& keyring, std::string_view client_id,
                                         std::string_view user_id);

// The slots; both empty when the entry is missing or cannot be read.
[[nodiscard]] Slots twitch_slots_read(const Keyring& keyring);

// Sets one slot to the user id and keeps the other as stored.
[[nodiscard]] Status twitch_slots_write(const Keyring& keyring, Slot slot, std::string_view user_id);

}  // namespace zt::keyring

namespace zt::records {

template <>
struct Describe<keyring::Slots> {
  static constexpr std::string_view name = "Slots";
  static constexpr std::string_view expecting = "struct Slots";
  static constexpr auto fields = std::tuple{
      field("channel", &keyring::Slots::channel),
      field("bot", &keyring::Slots::bot),
  };
  static keyring::Slots make_default() { return {}; }
};

}  // namespace zt::records
