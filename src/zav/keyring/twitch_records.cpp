#include "zav/keyring/twitch_records.hpp"

#include <algorithm>

#include "codec/json/parse.hpp"
#include "codec/read/driver_text.hpp"
#include "codec/read/readers.hpp"

namespace zt::read {
// The slots are a keyring record like the token, read by the same strict text reader.
template ReadResult<keyring::Slots> read_text<keyring::Slots>(json::JsonTextReader&);
}  // namespace zt::read

namespace zt::keyring {
namespace {

// The record of a whole plain text: the text readers refuse a member given twice, which the value
// parser would let pass.
std::optional<Slots> slots_from_text(std::string_view text) {
  json::JsonTextReader reader(text);
  read::ReadResult<Slots> slots = read::read_text<Slots>(reader);
  if (!slots || !reader.end_document()) return std::nullopt;
  return std::move(*slots);
}

// One hold of the lock: read the slots as stored, change them, and write them back unless the stored
// value already is the result.
template <class Change>
Status change_slots(const Keyring& keyring, Change change) {
  KeyringLock lock = ZT_TRY(keyring_lock(keyring));
  Entries entries = ZT_TRY(keyring_load_for_write(keyring, lock));
  std::optional<json::Value> old;
  Slots slots;
  if (const auto found = entries.find(kSlotsEntry); found != entries.end()) {
    // Whatever does not open or read counts as no slots; it is replaced below.
    if (Result<std::optional<std::string>> plain = keyring_unseal_text(keyring, found->second);
        plain && *plain) {
      if (json::TextResult<json::Value> value = json::parse_json(**plain)) old = std::move(*value);
      if (std::optional<Slots> stored = slots_from_text(**plain)) slots = std::move(*stored);
    }
  }
  change(slots);
  const json::Value fresh = slots_value(slots);
  if (old == fresh) return ok();
  entries.insert_or_assign(std::string(kSlotsEntry), json::Value(ZT_TRY(keyring_seal(keyring, fresh))));
  return keyring_store(keyring, lock, entries);
}

}  // namespace

std::string twitch_token_entry(std::string_view client_id, std::string_view user_id) {
  std::string name = "twitch:";
  name += client_id;
  name += ':';
  name += user_id;
  return name;
}

json::Value twitch_token_value(const TwitchToken& token) {
  json::Array scopes(token.scopes.begin(), token.scopes.end());
  json::Object object;
  object.emplace("access", token.access);
  object.emplace("refresh", token.refresh);
  object.emplace("scopes", std::move(scopes));
  object.emplace("login", token.login);
  object.emplace("user_id", token.user_id);
  object.emplace("name", token.name);
  object.emplace("expires", token.expires);
  object.emplace("updated", token.updated);
  return json::Value(std::move(object));
}

json::Value slots_value(const Slots& slots) {
  json::Object object;
  object.emplace("channel", slots.channel);
  object.emplace("bot", slots.bot);
  return json::Value(std::move(object));
}

Status twitch_token_save(const Keyring& keyring, std::string_view client_id, TwitchToken token) {
  token.updated = static_cast<std::uint64_t>(std::max<std::int64_t>(keyring.clock().unix_ms(), 0));
  return keyring_update(keyring, twitch_token_entry(client_id, token.user_id), twitch_token_value(token));
}

Result<std::optional<TwitchToken>> twitch_token_load(const Keyring& keyring, std::string_view client_id,
                                                     std::string_view user_id) {
  const Entries entries = ZT_TRY(keyring_read(keyring));
  const auto found = entries.find(twitch_token_entry(client_id, user_id));
  if (found == entries.end()) return std::optional<TwitchToken>();
  const std::optional<std::string> plain = ZT_TRY(keyring_unseal_text(keyring, found->second));
  if (!plain) return std::optional<TwitchToken>();  // not a sealed text: someone else's form
  // The reader's message is not passed on: it may quote a token.
  read::ReadResult<TwitchToken> token = read::twitch_token_from_text(*plain);
  if (!token) return fail("keyring.unreadable");
  return std::optional<TwitchToken>(std::move(*token));
}

Status twitch_token_forget(const Keyring& keyring, std::string_view client_id, std::string_view user_id) {
  ZT_TRY(keyring_update(keyring, twitch_token_entry(client_id, user_id), std::nullopt));
  return change_slots(keyring, [&](Slots& slots) {
    if (slots.channel == user_id) slots.channel.clear();
    if (slots.bot == user_id) slots.bot.clear();
  });
}

Slots twitch_slots_read(const Keyring& keyring) {
  const Entries entries = keyring_load(keyring);
  const auto found = entries.find(kSlotsEntry);
  if (found == entries.end()) return {};
  Result<std::optional<std::string>> plain = keyring_unseal_text(keyring, found->second);
  if (!plain || !*plain) return {};
  return slots_from_text(**plain).value_or(Slots{});
}

Status twitch_slots_write(const Keyring& keyring, Slot slot, std::string_view user_id) {
  return change_slots(keyring, [&](Slots& slots) {
    (slot == Slot::channel ? slots.channel : slots.bot) = std::string(user_id);
  });
}

}  // namespace zt::keyring
