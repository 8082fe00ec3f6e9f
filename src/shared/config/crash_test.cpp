// A save cut short at any moment leaves a config.json that loads as the settings before the save or
// the settings after it. A child process saves two settings in turn, as fast as it can, and is
// killed after a pseudo-random time; the file it leaves must load cleanly as one of the two. The
// seed is fixed, so every run kills at the same offsets; the verdict holds for any offset.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "codec/records/defaults.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/load.hpp"
#include "shared/config/save.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "shared/config/testing/files.hpp"

namespace zt::config {
namespace {

using namespace records;

// Settings with nothing left to migrate (so loading never saves), some 20 KB of text.
Config settings(std::uint32_t gap_ms, const std::string& word) {
  Config c = config_default();
  c.rules.clear();
  c.ai.migrated = c.ai.repeats_restored = true;
  c.gap_ms = gap_ms;
  c.token = "widget-" + word;
  for (int i = 0; i < 40; ++i) {
    c.ai.custom.push_back(AiAction{.id = word + "-" + std::to_string(i),
                                   .code = "KeyA",
                                   .custom_name = "Действие " + word,
                                   .words = "one, two, three",
                                   .extra = {step::MouseWander{}, step::Delay{.ms = 10}}});
  }
  return c;
}

[[noreturn]] void save_forever(const std::filesystem::path& folder, const Config& a, const Config& b) {
  platform::fake::FakeSealer sealer;
  for (;;) {
    (void)config_save(folder, b, sealer);
    (void)config_save(folder, a, sealer);
  }
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewSettings) {
  testing::use_app_catalogues();
  platform::fake::TempDir dir;
  platform::fake::FakeClock clock;
  platform::fake::FakeSealer sealer;
  const Config a = settings(111, "old");
  const Config b = settings(222, "new");
  ASSERT_TRUE(config_save(dir.path(), a, sealer));

  // Kills spread over a few saves of the child: while writing, syncing, renaming and in between.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(config_save(dir.path(), a, sealer));
  const auto one_save =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started) / 3;
  std::mt19937 random(20231114);
  std::uniform_int_distribution<std::int64_t> delay_us(0, 4 * one_save.count() + 1000);
  int saw_a = 0;
  int saw_b = 0;
  for (int round = 0; round < 24; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(dir.path(), a, b);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";

    const std::string before = testing::read_bytes(dir / "config.json");
    LoadedConfig loaded = config_load(dir.path(), clock, sealer);
    ASSERT_FALSE(loaded.read_failure.has_value());
    loaded.config.token_sealed.clear();  // what the file held; the token itself is compared
    if (loaded.config == a) {
      ++saw_a;
    } else {
      ASSERT_EQ(loaded.config, b) << "round " << round << ": neither the old nor the new settings";
      ++saw_b;
    }
    // Nothing was taken for damaged: no copy was made, and config.json was left as it was.
    const std::set<std::string> names = testing::names_in(dir.path());
    for (const std::string& name : names) {
      EXPECT_TRUE(name == "config.json" || (name.starts_with("config.json.") && name.ends_with(".tmp")))
          << "round " << round << ": " << name;
    }
    EXPECT_EQ(testing::read_bytes(dir / "config.json"), before);
  }
  RecordProperty("old", saw_a);
  RecordProperty("new", saw_b);
}

}  // namespace
}  // namespace zt::config
