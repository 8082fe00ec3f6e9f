// `tts_info` over the real sound layer: the sinks of a private PulseAudio, and no sound server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app/commands/command_table.hpp"
#include "app/testing/app_fixture.hpp"
#include "fakes/private_pulse.hpp"
#include "platform/linux/sdl_audio.hpp"

// libpulse and libdbus (which SDL loads) keep a few allocations for the process's life, and SDL
// keeps its per-thread error text for the pool thread that listed the devices.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

namespace zt::app::commands {
namespace {

struct VoiceInfo : testing::AppFixture {
  VoiceInfo() { context.state = &state; }
  Answer tts_info() {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call call{"main", "tts_info", std::string("{}")};
    Reply reply("tts_info", [&](Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(table.dispatch(context, pools, call, reply));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
  CommandContext context;
  AppCommandTable table = app_command_table();
  TaskPools pools;
};

TEST(TtsInfoPulse, ListsTheSinksOfTheSoundServerAndNothingWithoutOne) {
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  {
    // No server at all: an empty list, not a failure.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock", 1);
    platform::SdlAudio audio;
    VoiceInfo f;
    f.context.audio = &audio;
    EXPECT_EQ(f.tts_info(), Answer(R"({"devices":[],"twitch_login":"","twitch_points":false})"));
  }
  fakes::PrivatePulse pulse({"Tiller Test"});
  ASSERT_TRUE(pulse.ready());
  platform::SdlAudio audio;
  VoiceInfo f;
  f.context.audio = &audio;
  const Answer answer = f.tts_info();
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find(R"("devices":["Tiller Test")"), std::string::npos) << *answer;
}

}  // namespace
}  // namespace zt::app::commands
