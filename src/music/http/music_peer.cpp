// The music as the program runs it (its player, its worker, its page server with the real hooks)
// for page tests that need the program's own answer to what the pages report. Output "obs", the
// player page key "pk", the dock key "dk".
//
// Lines on standard input: `queue {"title":..,"file":..,"redemption":..}` adds a downloaded track
// (numbered 1, 2, ... in order) with a channel-points redemption when one is named; its end stops
// the music. Feed lines are appended to log.txt ({"kind","text"}) and redemptions marked to
// marks.txt ({"id","fulfilled"}), one per line.
#include "music/http/music_peer.hpp"

#include <fstream>
#include <iostream>
#include <mutex>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "music/startup.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/system_clock.hpp"

namespace zt::music {

int run_music_peer(const std::filesystem::path& folder, const ServerHooks& page_assets,
                   const ServerOptions& options) {
  std::mutex mutex;
  auto append = [&](const char* name, const json::Value& line) {
    std::lock_guard lock(mutex);
    std::ofstream(folder / name, std::ios::app | std::ios::binary)
        << json::json_value_to_string(line) << "\n";
  };
  platform::SystemClock clock;
  platform::fake::FakePlatform fake;
  platform::fake::FakeAudio audio{clock};
  records::Config start;
  start.music.output = "obs";
  start.music.key = "pk";
  start.music.dock_key = "dk";
  config::SettingsStore settings{start, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, clock);
  MusicContext context{settings, *music, clock};
  context.random = &fake.random;
  context.log = [&](std::string_view kind, std::string text) {
    append("log.txt", json::Value(json::Object{{"kind", std::string(kind)}, {"text", std::move(text)}}));
  };
  context.mark_redemption = [&](const RedemptionRef& r, bool fulfilled, std::optional<RefundLines>) {
    append("marks.txt", json::Value(json::Object{{"id", r.redemption_id}, {"fulfilled", fulfilled}}));
  };
  auto run = start_music(context, MusicStartParts{.audio = audio,
                                                  .server_options = options,
                                                  .asset = page_assets.asset,
                                                  .roulette_opening = page_assets.roulette_opening});
  if (!run->server) return 1;
  std::cout << run->server->port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.starts_with("queue ")) continue;
    auto asked = json::parse_json(line.substr(6));
    if (!asked || !asked->is_object()) continue;
    QueueItem item;
    const auto text = [&](std::string_view key) {
      const json::Value* v = asked->find(key);
      return v && v->is_string() ? v->as_string() : std::string();
    };
    item.title = text("title");
    item.id = item.title;
    item.by = "viewer";
    item.duration = 45;
    item.file = text("file");
    item.status = ItemStatus::ready;
    if (const std::string id = text("redemption"); !id.empty()) item.redemption = RedemptionRef{"reward", id};
    {
      std::lock_guard lock(music->queue_mutex);
      item.n = ++music->queue.last_n;
      music->queue.items.push_back(std::move(item));
    }
    wake_music_worker(*music);
  }
  run->stop();
  return 0;
}

}  // namespace zt::music
