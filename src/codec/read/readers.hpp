// Readers of every settings record: from JSON text, from an owned JSON value and from a borrowed one.
//
// A record may come as an object keyed by its field names or as an array of its fields in
// declaration order, at any level and independently of the record around it. Keys are matched byte
// for byte; a key that names no field is skipped with its value; an absent field or a missing
// trailing element takes the record's default, built once per record read (after the last key of an
// object, before the first element of an array); null never stands for a default. The first failure
// ends the whole read and nothing partial is returned.
//
// What differs between the three inputs is fixed here, in the drivers, never per record:
//   text      entries in text order, so the first bad entry in the text is reported; a known key
//             given twice fails ("duplicate field"); a key that names no field may repeat, but its
//             value must still be well-formed JSON; an array longer than the record fails with
//             "trailing characters"; every error carries its line and column.
//   values    entries in ascending byte order of their keys, so the first bad key in that order is
//             reported; an array longer than the record fails with "invalid length N, expected
//             fewer elements in array"; no error carries a position. Owned readers move texts and
//             lists out of the value and release the rest; borrowed readers copy and leave the tree
//             exactly as it was.
//
// All readers are plain functions without state, safe on any thread. The only shared thing they
// touch is the translation store, through the defaults that hold translated texts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"
#include "codec/read/kinds.hpp"
#include "codec/records/keyring_and_catalogue.hpp"
#include "codec/records/settings.hpp"
#include "codec/records/step.hpp"

namespace zt::read {

using records::Config;

// ---- generic readers, one instance per record (see the family files)

// One JSON value at the reader's position, read as R; the position is left just behind it.
template <class R>
[[nodiscard]] ReadResult<R> read_text(json::JsonTextReader& r);
// Owned: the value is consumed whatever the outcome.
template <class R>
[[nodiscard]] ReadResult<R> read_value(json::Value v);
// Borrowed: the value is only read.
template <class R>
[[nodiscard]] ReadResult<R> read_value_ref(const json::Value& v);
// The array form over the elements of an owned and of a borrowed array.
template <class R>
[[nodiscard]] ReadResult<R> read_seq_value(json::Array elements);
template <class R>
[[nodiscard]] ReadResult<R> read_seq_value_ref(std::span<const json::Value> elements);

// Lists: a JSON array, each element read as E (a string, a record or a step); anything else fails
// with "a sequence". The value forms reserve room once, never for more than 1 MiB of elements.
template <class E>
[[nodiscard]] ReadResult<std::vector<E>> list_from_text(json::JsonTextReader& r);
template <class E>
[[nodiscard]] ReadResult<std::vector<E>> list_from_value(json::Value v);
template <class E>
[[nodiscard]] ReadResult<std::vector<E>> list_from_value_ref(const json::Value& v);

#define ZT_READ_RECORD(R, prefix)                                      \
  prefix template ReadResult<R> read_text<R>(json::JsonTextReader&);   \
  prefix template ReadResult<R> read_value<R>(json::Value);            \
  prefix template ReadResult<R> read_seq_value<R>(json::Array);        \
  prefix template ReadResult<R> read_value_ref<R>(const json::Value&); \
  prefix template ReadResult<R> read_seq_value_ref<R>(std::span<const json::Value>);
// The two records read only from text or from values the reader owns.
#define ZT_READ_OWNED_RECORD(R, prefix)                              \
  prefix template ReadResult<R> read_text<R>(json::JsonTextReader&); \
  prefix template ReadResult<R> read_value<R>(json::Value);          \
  prefix template ReadResult<R> read_seq_value<R>(json::Array);
#define ZT_READ_OWNED_LIST(E, prefix)                                                  \
  prefix template ReadResult<std::vector<E>> list_from_text<E>(json::JsonTextReader&); \
  prefix template ReadResult<std::vector<E>> list_from_value<E>(json::Value);
#define ZT_READ_LIST(E, prefix) \
  ZT_READ_OWNED_LIST(E, prefix) \
  prefix template ReadResult<std::vector<E>> list_from_value_ref<E>(const json::Value&);

#define ZT_READ_EVERY_RECORD(prefix)                 \
  ZT_READ_RECORD(records::Reward, prefix)            \
  ZT_READ_RECORD(records::Rule, prefix)              \
  ZT_READ_RECORD(records::Who, prefix)               \
  ZT_READ_RECORD(records::Streak, prefix)            \
  ZT_READ_RECORD(records::Tutor, prefix)             \
  ZT_READ_RECORD(records::Auth, prefix)              \
  ZT_READ_RECORD(records::TtsCommand, prefix)        \
  ZT_READ_RECORD(records::Tts, prefix)               \
  ZT_READ_RECORD(records::DonationSource, prefix)    \
  ZT_READ_RECORD(records::PointsSource, prefix)      \
  ZT_READ_RECORD(records::ChatSource, prefix)        \
  ZT_READ_RECORD(records::OverlayLook, prefix)       \
  ZT_READ_RECORD(records::MusicConfig, prefix)       \
  ZT_READ_RECORD(records::AiAction, prefix)          \
  ZT_READ_RECORD(records::Group, prefix)             \
  ZT_READ_RECORD(records::Ai, prefix)                \
  ZT_READ_RECORD(records::RouletteOption, prefix)    \
  ZT_READ_RECORD(records::Roulette, prefix)          \
  ZT_READ_RECORD(records::EventAction, prefix)       \
  ZT_READ_RECORD(records::TwitchEvents, prefix)      \
  ZT_READ_RECORD(records::Config, prefix)            \
  ZT_READ_OWNED_RECORD(records::GameInfo, prefix)    \
  ZT_READ_OWNED_RECORD(records::TwitchToken, prefix) \
  ZT_READ_LIST(std::string, prefix)                  \
  ZT_READ_LIST(records::Rule, prefix)                \
  ZT_READ_LIST(records::TtsCommand, prefix)          \
  ZT_READ_LIST(records::RouletteOption, prefix)      \
  ZT_READ_LIST(records::Group, prefix)               \
  ZT_READ_LIST(records::AiAction, prefix)            \
  ZT_READ_LIST(records::Step, prefix)                \
  ZT_READ_OWNED_LIST(records::GameInfo, prefix)

// Every instance is compiled once, in the family files; callers only link to them.
ZT_READ_EVERY_RECORD(extern)

// ---- the entry points other parts call

// config.json at start-up: the whole text as one `Config`; only whitespace may follow it. A byte
// order mark is not whitespace: the loader removes it first.
[[nodiscard]] ReadResult<Config> config_from_text(std::string_view text);
[[nodiscard]] ReadResult<Config> read_config_text(json::JsonTextReader& r);
// The load-time recovery path (owned) and the save_config argument (borrowed).
[[nodiscard]] ReadResult<Config> read_config_value(json::Value v);
[[nodiscard]] ReadResult<Config> read_config_value_ref(const json::Value& v);
[[nodiscard]] ReadResult<Config> read_config_seq_value(json::Array elements);
[[nodiscard]] ReadResult<Config> read_config_seq_value_ref(std::span<const json::Value> elements);

// list.json: one array of catalogue entries; only whitespace may follow it.
[[nodiscard]] ReadResult<std::vector<records::GameInfo>> parse_games_json(std::string_view text);
[[nodiscard]] ReadResult<records::GameInfo> read_game_info_text(json::JsonTextReader& r);
// A catalogue that arrives as a parsed value (the maker's service).
[[nodiscard]] ReadResult<records::GameInfo> read_game_info_value(json::Value v);
[[nodiscard]] ReadResult<records::GameInfo> read_game_info_seq_value(json::Array elements);
[[nodiscard]] ReadResult<std::vector<records::GameInfo>> game_info_list_from_value(json::Value v);

// The keyring's stored sign-in. The keyring keeps it as JSON text, and a member given twice makes the
// entry unreadable, so the text is read with the text reader, which refuses a repeated member.
[[nodiscard]] ReadResult<records::TwitchToken> twitch_token_from_text(std::string_view text);
[[nodiscard]] ReadResult<records::TwitchToken> read_twitch_token_value(json::Value v);
[[nodiscard]] ReadResult<records::TwitchToken> read_twitch_token_seq_value(json::Array elements);

// An owned value that must be an array of strings ("a sequence" otherwise).
[[nodiscard]] ReadResult<std::vector<std::string>> read_string_list_checked_value(json::Value v);

}  // namespace zt::read
