// The music's start with the program and its end: the native player thread, a fresh cache folder,
// the two page keys, the local page server with the hooks through which it reaches the music, and
// the music worker; at exit every request refunded and forgotten and the cache folder gone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "music/http/server.hpp"
#include "music/native.hpp"
#include "music/snapshot.hpp"
#include "platform/audio.hpp"

namespace zt::music {

struct MusicStartParts {
  platform::Audio& audio;
  ServerOptions server_options{};
  // The program's built-in page assets by exact name.
  std::function<std::optional<Asset>(std::string_view path)> asset{};
  // The roulette page's first message.
  std::function<std::string()> roulette_opening{};
};

// The two threads start_music started. Nothing stops them while the program runs; `stop` (also the
// destructor) ends the worker, then the page server, then the native player, and waits for them.
class MusicRun {
 public:
  MusicRun() = default;
  ~MusicRun();
  MusicRun(const MusicRun&) = delete;
  MusicRun& operator=(const MusicRun&) = delete;
  void stop();

  std::shared_ptr<NativeSender> native;
  std::thread native_thread;
  std::shared_ptr<WakeChannel> wake;
  std::thread worker;
  std::shared_ptr<MusicServer> server;
};

// The seven hooks of the page server over this context.
[[nodiscard]] ServerHooks music_server_hooks(const MusicContext& context, const MusicStartParts& parts);

// Starts the music once; none of its failures stops the program (a server that cannot listen is
// logged, "music.overlay_failed", and the music runs without pages). The context's references and
// the audio must outlive the returned run.
[[nodiscard]] std::unique_ptr<MusicRun> start_music(const MusicContext& context, MusicStartParts parts);

// At exit: every waiting item and the current one, in that order, finished as not played ("the app
// was closed"), then the cache folder removed.
void music_app_closed(MusicContext& context);

}  // namespace zt::music
