/*
 * Joins the music to the rest of the program. link_music_road wraps the App's parts in callbacks,
 * link_music stores a function on the State that copies them into a MusicContext, and
 * start_music_road starts the music with such a context and gives the roulette its way to the page
 * server. Chat lines come in through the consumer, which builds a new context for each message.
 * The callbacks hold references to the State and the App, so both must outlive whatever may still
 * call them.
 */
#include "app/music_road.hpp"

#include "app/page_assets.hpp"
#include "app/roulette_wiring.hpp"
#include "embedded/app_assets.hpp"
#include "music/requests.hpp"
#include "music/service.hpp"
#include "music/startup.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "zav/keyring/maker_account.hpp"

namespace zt::app {

std::map<std::string, std::string_view, std::less<>> page_fonts() {
  static constexpr std::pair<std::string_view, std::string_view> kFonts[] = {
      {"u800c", "main/fonts/unbounded-cyrillic-wght.woff2"},
      {"u800l", "main/fonts/unbounded-latin-wght.woff2"},
      {"m600c", "main/fonts/manrope-cyrillic-wght.woff2"},
      {"m600l", "main/fonts/manrope-latin-wght.woff2"},
  };
  std::map<std::string, std::string_view, std::less<>> fonts;
  for (const auto& [name, path] : kFonts) {
    // A path that the embedded assets lack is skipped, so the map can hold fewer than four fonts.
    // The values are views, not copies: the embedded bytes must outlive the map.
    if (const auto* file = embedded::find(embedded::app_assets(), path)) fonts.emplace(name, file->bytes);
  }
  return fonts;
}

std::function<void(chat::ChatMessage)> music_chat_consumer(State& state, music::VoiceBranch voice) {
  return [&state, voice = std::move(voice)](chat::ChatMessage message) {
    // Once the program ends a chat line asks for no song and is read by no voice.
    if (is_ending(state)) return;
    music::MusicContext music = music_context(state);
    music::chat_consumer(music, message, voice);
  };
}

void link_music(State& state, MusicOutside outside) {
  // `outside` is copied from, not moved, on each call, so one stored function can fill any number
  // of contexts.
  state.music_links = [&state, outside = std::move(outside)](music::MusicContext& c) {
    c.service = outside.service;
    c.maker_token = outside.maker_token;
    c.builtin_client_id = outside.builtin_client_id;
    c.send_chat_message = outside.send_chat_message;
    c.who_allows = outside.who_allows;
    c.river_ask = outside.river_ask;
    // The hook is read when a redemption is settled, not here, so it may be set after this
    // function has run.
    c.mark_redemption = [&state](const music::RedemptionRef& redemption, bool fulfilled,
                                 std::optional<RefundLines> lines) {
      call_hook(state.hooks.mark_redemption, redemption.reward_id, redemption.redemption_id, fulfilled,
                std::move(lines));
    };
    // The reply builds a context of its own: `c` is a reference to the caller's and may be gone by
    // the time this is called.
    c.spawn_request_reply = [&state](std::string text) {
      music::MusicContext context = music_context(state);
      music::spawn_chat_reply(context, std::move(text));
    };
    c.spawn_paid_reply = [&state](std::string text) {
      music::MusicContext context = music_context(state);
      music::spawn_paid_chat_reply(context, std::move(text));
    };
  };
  state.hooks.music_app_closed = [&state] {
    music::MusicContext music = music_context(state);
    music::music_app_closed(music);
  };
}

void link_music_road(App& app) {
  State& state = *app.state;
  platform::Platform& p = app.platform->platform();
  link_music(
      state,
      MusicOutside{
          .service = std::make_shared<const music::MusicService>(*app.http_clients,
                                                                 app.endpoints.maker_service_url, p.clock),
          .maker_token =
              [&app] { return app.keyring ? keyring::maker_service_token(*app.keyring) : std::string(); },
          .builtin_client_id = app.endpoints.twitch_client_id,
          .send_chat_message = [&app](const std::string& client_id, records::Auth& auth,
                                      std::string_view text) -> Result<bool> {
            // Without a Twitch context this is a plain false, not an error.
            if (!app.twitch) return false;
            return twitch_auth::send_chat_message(app.twitch->api, app.twitch->keyring, client_id, auth,
                                                  text);
          },
          .who_allows = [&app](const records::Config& settings, const records::Who& rule,
                               const chat::ChatMessage& message) -> std::expected<bool, std::string> {
            // Until the audience rules exist, a rule passes only if it is open to everyone; no
            // narrower rule is guessed at.
            if (!app.audience) return rule.everyone;
            return chat::who_allows(*app.audience, settings, rule, message);
          },
          .river_ask = [&app](const std::string& text) -> std::optional<std::string> {
            return app.river ? app.river->river_ask(text) : std::nullopt;
          }});
}

void start_music_road(App& app) {
  State& state = *app.state;
  music::ServerOptions options;
  options.fonts = page_fonts();
  // A set port narrows the range to itself: 8080 gives first and last 8080. Zero leaves the range
  // of ServerOptions as it is.
  if (app.endpoints.page_port != 0) options.first_port = options.last_port = app.endpoints.page_port;
  app.music_run = music::start_music(
      music_context(state),
      music::MusicStartParts{
          .audio = *app.audio,
          .server_options = std::move(options),
          .asset = [](std::string_view path) { return page_server_asset(embedded::app_assets(), path); },
          .roulette_opening = [&state, &app]() -> std::string {
            return app.roulette ? roulette_opening(state, *app.roulette) : std::string();
          }});
  // Read after start_music. With no page server or no roulette, the sink is left unset.
  if (auto server = state.music->server.get(); server && app.roulette) {
    app.roulette->set_page_sink(
        roulette_page_sink([server](std::string_view text) { server->roulette_events_send(text); },
                           [server] { return server->roulette_page_url(); }));
  }
}

}  // namespace zt::app
