// From Twitch chat to the speaker: "!tts привет" from the IRC peer goes through the chat sources and
// the voice steps to the fake speech service, and its samples reach SDL's disk driver.
#include <gtest/gtest.h>

#include <condition_variable>

#include "../../tests/peers/peer_process.hpp"
#include "chat/sources.hpp"
#include "codec/json/writer.hpp"
#include "fakes/audio_clips.hpp"
#include "fakes/speech_service.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/observed_audio.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sdl_audio.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "voice/reading.hpp"
#include "voice/speech.hpp"

namespace zt::voice {
namespace {

using namespace std::chrono_literals;

// The test drives the real classes from the IRC connection to the audio driver, and only the IRC
// peer, the speech service and the sealer stand in for the outside. Most objects hold references
// to ones declared earlier, so the order of declaration and the explicit shutdown at the end are
// part of the test.
TEST(ChatToVoice, ATtsCommandFromIrcIsSpokenAndShownInTheFeed) {
  config::testing::use_app_catalogues();
  platform::fake::TempDir dir;
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (dir.path() / "out.raw").c_str(), 1);
  testing::PeerProcess peer(
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/irc_peer.py", dir.path().string()}, "PORT");
  ASSERT_FALSE(peer.value("PORT").empty());
  fakes::TestCertificates certs = fakes::make_test_certificates();
  fakes::FakeSpeechService service(certs);
  service.answer(fakes::SpeechAnswer::audio(fakes::audio_clip({.format = "mp3", .seconds = 0.3})));

  platform::SystemClock clock;
  platform::fake::FakeSealer sealer;
  config::SettingsStore store(records::Config{}, dir.path(), sealer);
  // The lambda changes the settings in memory. The pending save that comes back is dropped with
  // `reset`, so this setup writes no config.json.
  store
      .change([](records::Config& c) {
        c.music.enabled = false;
        c.tts.enabled = true;
        // The capitals are deliberate: the join awaited below is "#mychannel", so the path must
        // also lower the channel's case.
        c.tts.channel = "#MyChannel";
        c.tts.commands[0].who = records::Who{.everyone = true};
      })
      .reset();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  // Lines arrive from the chat, reading and speech threads, so the mutex guards the vector and the
  // notify wakes the wait near the end of the test.
  auto log = [&](std::string_view kind, std::string text) {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(kind) + ": " + text);
    changed.notify_all();
  };
  // SDL takes its driver from the environment when audio starts, so the two variables above must
  // be set before this object can open anything.
  platform::SdlAudio sdl;
  platform::fake::ObservedAudio audio(sdl);
  http::ServiceNotices notices;
  auto client = std::make_shared<const http::Client>(http::ClientSettings{
      .user_agent = "t", .total_timeout = 10s, .connect_timeout = 10s, .ca_file = certs.ca_file.string()});
  auto speech = start_tts({.clock = clock,
                           .audio = audio,
                           .notices = notices,
                           .synthesize = service_synthesis(client, {service.base_url(), "127.0.0.1"}),
                           .tts_folder = dir.path() / "tts",
                           .log = log,
                           .maker_token = [] { return std::string("tok"); }});
  LearningCommand learning;
  VoiceControls controls{store, speech->queue(), learning,
                         [&](const config::PendingSave& copy) { (void)store.save(copy); }};
  chat::FollowerCache cache;
  chat::AudienceServices audience{clock, cache, {}, {}, store};
  VoiceCooldowns cooldowns;
  // Nothing sets `spawn`, so `voice_steps` puts the reading on the pool behind `threads`, which
  // the shutdown below has to stop.
  ReadingServices reading{controls, audience, cooldowns, {}};

  chat::ChatServices services{.clock = clock, .config = store};
  services.log = log;
  services.set_twitch_status = [&](std::string_view state, std::string_view detail) {
    log("status", std::string(state) + " " + std::string(detail));
  };
  services.chat_consumer = [&](chat::ChatMessage message) { voice_steps(reading, message, clock.now()); };
  services.irc.url = "wss://127.0.0.1:" + peer.value("PORT");
  services.irc.extra_ca_file = peer.value("CA");
  auto sources = std::make_unique<chat::ChatSources>(std::move(services));
  sources->choose_chat_source(true);
  // The line may go out only after the join, or the peer would send chat for a channel the client
  // is not in yet.
  ASSERT_TRUE(peer.wait_value("JOIN", "#mychannel"));
  // As a JSON string the IRC line, with its blanks and Cyrillic letters, stays one argument on one
  // line of the peer's input.
  peer.send_line("send " + json::json_value_to_string(
                               json::Value("@display-name=Мила;id=m1;user-id=5 :mila!mila@mila.tmi.twitch.tv "
                                           "PRIVMSG #mychannel :!tts привет")));

  // What the feed got says where a reading stopped short.
  auto seen = [&] {
    std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& line : lines) all += "\n  " + line;
    return all + "\n  requests to the speech service: " + std::to_string(service.server().requests().size());
  };
  // Waiting for the stream to close means the samples have been handed over before the size of
  // out.raw is checked.
  ASSERT_TRUE(audio.await_closed(1)) << "the feed:" << seen();
  {
    // `seen` locks the same mutex, so the failure message unlocks first; otherwise a failing wait
    // would block on itself.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, 10s, [&] { return std::ranges::count(lines, "tts: Мила: привет") == 1; }))
        << "the feed:" << (lock.unlock(), seen());
  }
  const auto requests = service.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The trigger "!tts" is gone, the name comes from the "voice.says" text, and the speaker is the
  // settings' own because the command names none.
  EXPECT_EQ(requests[0].body,
            R"({"format":"mp3","rate":"medium","speaker":"aidar","text":"Мила says: привет"})");
  // The bound is 48000 * 2 * 4 / 10 = 38400 bytes. It proves that real sound was written without
  // tying the test to an exact length.
  EXPECT_GT(std::filesystem::file_size(dir.path() / "out.raw"), 48000u * 2 * 4 / 10);
  // The chat, then the readings it started, then the speech they queue to.
  sources.reset();
  reading.threads->stop();
  speech.reset();
}

}  // namespace
}  // namespace zt::voice
