// The music inside the running program: what its requests reach (the maker's music service, the
// chat posts, the audience rules, channel points), its start after the rewards sync and before the
// start task, with the local page server serving the program's own assets and fonts and carrying
// the roulette page, and its end at exit.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/setup.hpp"
#include "chat/message.hpp"
#include "music/http/server.hpp"
#include "music/requests.hpp"
#include "music/service.hpp"
#include "music/snapshot.hpp"

namespace zt::app {

// The page server's fonts, from the program's own font files.
[[nodiscard]] std::map<std::string, std::string_view, std::less<>> page_fonts();

// What the song requests reach beyond the State: the maker's music service and its token, Twitch
// chat, the audience rules and the chat river (the members of MusicContext of the same names).
struct MusicOutside {
  std::shared_ptr<const music::MusicService> service;
  std::function<std::string()> maker_token;
  std::string builtin_client_id;
  std::function<Result<bool>(const std::string& client_id, records::Auth& auth, std::string_view text)>
      send_chat_message;
  std::function<std::expected<bool, std::string>(const records::Config& settings, const records::Who& rule,
                                                 const chat::ChatMessage& message)>
      who_allows;
  std::function<std::optional<std::string>(const std::string& text)> river_ask;
};

// The chat sources' consumer: the song requests take their words first, the rest goes to `voice`.
[[nodiscard]] std::function<void(chat::ChatMessage)> music_chat_consumer(State& state,
                                                                         music::VoiceBranch voice);

// Fills the State's music links with them (refunds through the channel-points hook, chat replies
// on the music's short threads) and its exit hook.
void link_music(State& state, MusicOutside outside);

// Fills the State's music links and its exit hook with what the App has or will have (each link
// looks its part up when it is used). Set-up calls it once, before the State is published: the
// language watcher may build a music context as soon as it is.
void link_music_road(App& app);

// Starts the music over those links. Set-up calls it once, after the Twitch context, the audience
// rules, the roulette and the sound layer exist.
void start_music_road(App& app);

}  // namespace zt::app
