// The games catalogue entries and the keyring's Twitch sign-in, with their entry points.
#include "codec/read/driver_text.hpp"
#include "codec/read/driver_value.hpp"

namespace zt::read {

using records::GameInfo;
using records::TwitchToken;

// Compiles the readers of the catalogue entry and of the stored sign-in and gives them named entry
// points. These two records get text and owned-value readers only, so there is no borrowed
// instance here to link to. The functions that take a whole text read one value and then require
// the end of the document; the others forward to a generic reader.
ZT_READ_OWNED_RECORD(GameInfo, )
ZT_READ_OWNED_RECORD(TwitchToken, )
ZT_READ_OWNED_LIST(GameInfo, )

ReadResult<std::vector<GameInfo>> parse_games_json(std::string_view text) {
  json::JsonTextReader r(text);
  auto games = list_from_text<GameInfo>(r);
  if (!games) return games;
  // Without this, a text such as "[] x" would pass as an empty catalogue.
  if (auto end = r.end_document(); !end) return std::unexpected(std::move(end).error());
  return games;
}

ReadResult<GameInfo> read_game_info_text(json::JsonTextReader& r) {
  return read_text<GameInfo>(r);
}

ReadResult<GameInfo> read_game_info_value(json::Value v) {
  return read_value<GameInfo>(std::move(v));
}

ReadResult<GameInfo> read_game_info_seq_value(json::Array elements) {
  return read_seq_value<GameInfo>(std::move(elements));
}

ReadResult<std::vector<GameInfo>> game_info_list_from_value(json::Value v) {
  return list_from_value<GameInfo>(std::move(v));
}

ReadResult<TwitchToken> twitch_token_from_text(std::string_view text) {
  json::JsonTextReader r(text);
  auto token = read_text<TwitchToken>(r);
  if (!token) return token;
  if (auto end = r.end_document(); !end) return std::unexpected(std::move(end).error());
  return token;
}

ReadResult<TwitchToken> read_twitch_token_value(json::Value v) {
  return read_value<TwitchToken>(std::move(v));
}

ReadResult<TwitchToken> read_twitch_token_seq_value(json::Array elements) {
  return read_seq_value<TwitchToken>(std::move(elements));
}

// The string list reader is compiled with the small records, in read_small.cpp.
ReadResult<std::vector<std::string>> read_string_list_checked_value(json::Value v) {
  return list_from_value<std::string>(std::move(v));
}

}  // namespace zt::read
