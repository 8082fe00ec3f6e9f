// A song request from chat: from the chat consumer taking "!sr <link>" to the "music" event that
// carries the queued item, with the fake music service answering at once over loopback TLS and no
// audience rule to ask Twitch.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/music_service.hpp"
#include "music/requests.hpp"
#include "music/service.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using namespace std::chrono_literals;

void BM_ChatRequestToQueuedEvent(benchmark::State& state) {
  zt::fakes::FakeMusicService fake_service;
  zt::http::HttpClients clients{zt::http::ClientDefaults{.ca_file = fake_service.ca_file().string()}};
  zt::platform::SystemClock clock;
  zt::platform::fake::FakePlatform fake;
  zt::records::Config initial;
  initial.music.chat.on = true;
  initial.music.chat.cooldown_s = 0;
  zt::config::SettingsStore settings{std::move(initial), fake.root.path(), fake.sealer};
  auto music = zt::music::music_state_init(fake.folders, fake.clock);
  zt::music::MusicContext context{settings, *music, clock};
  context.service = std::make_shared<zt::music::MusicService>(clients, fake_service.base_url(), clock);
  std::mutex mutex;
  std::condition_variable queued;
  bool seen = false;
  context.emit_main = [&](std::string_view event, std::string payload) {
    if (event != "music" || payload.find("\"Title\"") == std::string::npos) return;
    std::lock_guard lock(mutex);
    seen = true;
    queued.notify_all();
  };
  const zt::chat::ChatMessage message{
      .id = "m", .user_id = "u1", .login = "ann", .name = "ann", .text = "!sr https://youtu.be/dQw4w9WgXcQ"};
  auto one = [&]() -> bool {
    {
      std::lock_guard lock(music->queue_mutex);
      music->queue = zt::music::SongQueue{};
    }
    {
      std::lock_guard lock(mutex);
      seen = false;
    }
    zt::music::chat_consumer(context, message, {});
    std::unique_lock lock(mutex);
    return queued.wait_for(lock, 10s, [&] { return seen; });
  };
  // One untimed request first: the TLS session and the catalogue are warm from then on.
  if (!one()) return state.SkipWithError("no music event");
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (!one()) return state.SkipWithError("no music event");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  // The request threads are over once their event arrived; give the last one time to unwind.
  std::this_thread::sleep_for(50ms);
}
BENCHMARK(BM_ChatRequestToQueuedEvent)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
