#include "zav/settings/shared_settings.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/fake/fake_platform.hpp"
#include "platform/linux/inotify_watch.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/settings/settings_file.hpp"

namespace zt::zav {
namespace {

using namespace std::chrono_literals;
using i18n::Lang;

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the program's pages and the language hook were told.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<Lang> hooks;

  EmitEvent emitter() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard guard(mutex);
      events.emplace_back(std::string(name), std::move(payload));
      changed.notify_all();
    };
  }
  LangChangeHook hook() {
    return [this](Lang lang) {
      std::lock_guard guard(mutex);
      hooks.push_back(lang);
    };
  }
  // Waits (in real time, bounded) until at least `count` events arrived.
  bool await_events(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return events.size() >= count; });
  }
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard guard(mutex);
    return events;
  }
  std::vector<Lang> hooks_seen() {
    std::lock_guard guard(mutex);
    return hooks;
  }
};

class SharedSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::i18n_reset_for_tests(); }
  void TearDown() override {
    settings_.reset();
    i18n::i18n_reset_for_tests();
  }

  SharedSettings& make(Lang system = Lang::en) {
    settings_ =
        std::make_unique<SharedSettings>(fake_.clock, fake_.folder_watching, recorder_.emitter(), system);
    return *settings_;
  }
  std::filesystem::path path() const { return settings_path(fake_.folders.maker_dir()); }
  void start_both() {
    ASSERT_TRUE(settings_->lang_watcher_start({path(), {}, recorder_.hook()}));
    ASSERT_TRUE(settings_->theme_watcher_start(path(), {}));
    // Both threads have taken their baseline and wait for news.
    ASSERT_TRUE(fake_.clock.await_waiting(2));
  }
  // Another program replaced the file: tell the watches, let both watchers settle, and wait until
  // both are back in their wait.
  void other_program_writes(std::string_view text) {
    std::filesystem::create_directories(path().parent_path());
    write(path(), text);
    other_program_touched();
  }
  void other_program_touched() {
    ASSERT_TRUE(fake_.clock.await_waiting(2));
    fake_.folder_watching.change(path().parent_path(), "settings.json");
    ASSERT_TRUE(fake_.clock.await_waiting(2));  // both settling now
    fake_.clock.advance(FileWatcher::kSettle);
    ASSERT_TRUE(fake_.clock.await_waiting(2));  // both waiting again
  }

  platform::fake::FakePlatform fake_;
  Recorder recorder_;
  std::unique_ptr<SharedSettings> settings_;
};

TEST_F(SharedSettingsTest, FreshMachine) {
  auto& s = make(Lang::uk);
  EXPECT_EQ(s.lang_state(), (LangState{Lang::en, false, Lang::uk}));  // before the start
  EXPECT_EQ(s.lang_set("ru").error(), "i18n not started");
  EXPECT_EQ(s.theme_set("night").error(), "theme not started");
  EXPECT_EQ(s.theme_state().theme, "studio");

  start_both();
  EXPECT_EQ(to_json(s.lang_state()), R"({"lang":"uk","asked":false,"system":"uk"})");
  EXPECT_EQ(to_json(s.theme_state()),
            R"({"theme":"studio","themes":["studio","silence","night","fog","amber"],"asked":false})");
  EXPECT_EQ(i18n::tr("lang.self"), "Українська");  // the kit's catalogue is in
  EXPECT_FALSE(std::filesystem::exists(path()));   // nothing written at start
  EXPECT_TRUE(recorder_.taken().empty());
  EXPECT_EQ(fake_.folder_watching.requests().size(), 2u);
}

TEST_F(SharedSettingsTest, StartReadsTheFile) {
  std::filesystem::create_directories(path().parent_path());
  write(path(),
        "\xEF\xBB\xBF{\"lang\": \"EN-gb\", \"asked\": true, \"theme\": \"ocean\", \"theme_asked\": true}");
  auto& s = make(Lang::ru);
  start_both();
  EXPECT_EQ(s.lang_state(), (LangState{Lang::en, true, Lang::ru}));
  EXPECT_EQ(s.theme_state().theme, "studio");
  EXPECT_TRUE(s.theme_state().asked);
}

TEST_F(SharedSettingsTest, BadCatalogueStopsTheStart) {
  auto& s = make();
  auto started = s.lang_watcher_start({path(), {{R"({"a": 1})", "{}", "{}"}}, {}});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "ru: a: only strings and objects are allowed");
  EXPECT_EQ(s.lang_set("ru").error(), "i18n not started");
}

TEST_F(SharedSettingsTest, LangSet) {
  std::filesystem::create_directories(path().parent_path());
  write(path(), "[1, 2]");
  auto& s = make(Lang::en);
  start_both();

  EXPECT_EQ(s.lang_set("ua").error(), "unknown language: ua");
  EXPECT_EQ(s.lang_set(" xx ").error(), "unknown language:  xx ");
  EXPECT_EQ(read(path()), "[1, 2]");

  auto answer = s.lang_set(" uk-UA");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (LangState{Lang::uk, true, Lang::en}));
  EXPECT_EQ(read(path()), "{\n  \"asked\": true,\n  \"lang\": \"uk\",\n  \"updated\": 1700000000000\n}");
  EXPECT_EQ(i18n::i18n_current_lang(), Lang::uk);

  // The same language again: written again and told again, but no language change for the hook.
  fake_.clock.advance(1ms);
  ASSERT_TRUE(s.lang_set("uk"));
  EXPECT_NE(read(path()).find("1700000000001"), std::string::npos);
  const auto events = recorder_.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (std::pair<std::string, std::string>{"lang", R"({"lang":"uk","asked":true,"system":"en"})"}));
  EXPECT_EQ(events[1], events[0]);
  EXPECT_EQ(recorder_.hooks_seen(), std::vector<Lang>{Lang::uk});
}

TEST_F(SharedSettingsTest, AFailedWriteChangesNothing) {
  auto& s = make(Lang::en);
  start_both();
  // The settings file's place is taken by a folder: the rename over it fails.
  std::filesystem::create_directories(path() / "inside");
  auto answer = s.lang_set("ru");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(s.lang_state().lang, Lang::en);
  auto theme = s.theme_set("night");
  ASSERT_FALSE(theme);
  EXPECT_EQ(s.theme_state().theme, "studio");
  EXPECT_TRUE(recorder_.taken().empty());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left
}

TEST_F(SharedSettingsTest, ThemeSet) {
  auto& s = make();
  start_both();
  EXPECT_EQ(s.theme_set("Night").error(), "unknown theme: Night");
  auto answer = s.theme_set("night");
  ASSERT_TRUE(answer);
  const std::string expected =
      R"({"theme":"night","themes":["studio","silence","night","fog","amber"],"asked":true})";
  EXPECT_EQ(to_json(*answer), expected);
  const json::Value file = settings_read(path());
  EXPECT_EQ(file.find("theme")->as_string(), "night");
  EXPECT_TRUE(file.find("theme_asked")->as_bool());
  ASSERT_TRUE(s.theme_set("night"));  // the same theme is told again
  const auto events = recorder_.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"theme", expected}));
  EXPECT_EQ(events[1], events[0]);
}

TEST_F(SharedSettingsTest, ExtraThemesAreOffered) {
  auto& s = make();
  ASSERT_TRUE(s.theme_watcher_start(path(), {"ocean"}));
  ASSERT_TRUE(s.theme_set("ocean"));
  EXPECT_EQ(s.theme_state().themes.back(), "ocean");
}

TEST_F(SharedSettingsTest, WatchersFollowOtherPrograms) {
  auto& s = make(Lang::uk);
  start_both();

  // Another program switches to Russian: one event, one hook call.
  other_program_writes(R"({"lang": "ru", "asked": true, "theme": "studio"})");
  EXPECT_EQ(s.lang_state(), (LangState{Lang::ru, true, Lang::uk}));
  EXPECT_EQ(recorder_.hooks_seen(), std::vector<Lang>{Lang::ru});
  ASSERT_EQ(recorder_.taken().size(), 1u);

  // Rewritten with the same language and flag: no event.
  fake_.clock.advance(1ms);
  other_program_writes(R"({"lang": "ru", "asked": true, "theme": "studio", "updated": 5})");
  ASSERT_EQ(recorder_.taken().size(), 1u);

  // Only theme_asked changes: the theme watcher tells it.
  other_program_writes(R"({"lang": "ru", "asked": true, "theme": "studio", "theme_asked": true})");
  auto events = recorder_.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "theme");
  EXPECT_NE(events[1].second.find(R"("asked":true)"), std::string::npos);

  // Deleted: the defaults (system language, asked false; studio) come back.
  std::filesystem::remove(path());
  other_program_touched();
  EXPECT_EQ(s.lang_state(), (LangState{Lang::uk, false, Lang::uk}));
  EXPECT_EQ(recorder_.hooks_seen(), (std::vector<Lang>{Lang::ru, Lang::uk}));
  EXPECT_FALSE(s.theme_state().asked);

  // A notification for a file that did not change costs a metadata read, nothing more.
  const auto before = recorder_.taken().size();
  other_program_touched();
  EXPECT_EQ(recorder_.taken().size(), before);
}

TEST_F(SharedSettingsTest, WithoutNotificationsTheWatcherChecksEvery20Seconds) {
  fake_.folder_watching.fail_next_watch(Fail("watch.unavailable"));
  fake_.folder_watching.fail_next_watch(Fail("watch.unavailable"));
  auto& s = make(Lang::en);
  start_both();
  ASSERT_TRUE(fake_.clock.await_waiting(2));
  std::filesystem::create_directories(path().parent_path());
  write(path(), R"({"lang": "ru"})");
  fake_.clock.advance(FileWatcher::kWaitLimit - 1ms);
  ASSERT_TRUE(fake_.clock.await_waiting(2));
  EXPECT_EQ(s.lang_state().lang, Lang::en);
  fake_.clock.advance(1ms);
  ASSERT_TRUE(fake_.clock.await_waiting(2));
  fake_.clock.advance(FileWatcher::kSettle);
  ASSERT_TRUE(recorder_.await_events(1));
  EXPECT_EQ(s.lang_state().lang, Lang::ru);
}

// The real thing: inotify, the system clock, and another process writing the file.
TEST(SharedSettingsLive, AnotherProcessRewritesTheFile) {
  i18n::i18n_reset_for_tests();
  platform::fake::TempDir dir;
  const auto file = dir / "ZAV" / "settings.json";
  std::filesystem::create_directories(file.parent_path());
  write(file, R"({"lang": "uk", "asked": true})");
  platform::SystemClock clock;
  platform::InotifyWatching watching;
  Recorder recorder;
  {
    SharedSettings s(clock, watching, recorder.emitter(), Lang::en);
    ASSERT_TRUE(s.lang_watcher_start({file, {}, recorder.hook()}));
    ASSERT_EQ(s.lang_state().lang, Lang::uk);
    std::this_thread::sleep_for(50ms);  // the watcher thread sets up its watch

    // Written in place in two parts, 5 ms apart: a reader that did not let the writer settle would
    // see the first half, read it as empty and switch to the defaults (en) before ru arrives.
    const std::string target = file.string();
    const std::string command =
        "/usr/bin/python3 -c \"import sys,time; f=open(sys.argv[1],'w'); "
        "f.write('{\\\"lang\\\": '); f.flush(); time.sleep(0.005); "
        "f.write('\\\"ru\\\", \\\"asked\\\": true}'); f.close()\" '" +
        target + "'";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(recorder.await_events(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // notified, not the 20 s check
    std::this_thread::sleep_for(100ms);                         // any late second event shows now
    const auto events = recorder.taken();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, R"({"lang":"ru","asked":true,"system":"en"})");
    EXPECT_EQ(recorder.hooks_seen(), std::vector<Lang>{Lang::ru});

    // Replaced through a temporary file and a rename, as the maker's programs write it.
    ASSERT_EQ(std::system(("printf '{\"lang\": \"en\", \"asked\": true}' > '" + target + ".99.tmp' && mv '" +
                           target + ".99.tmp' '" + target + "'")
                              .c_str()),
              0);
    ASSERT_TRUE(recorder.await_events(2));
    EXPECT_EQ(s.lang_state().lang, Lang::en);
  }
  i18n::i18n_reset_for_tests();
}

}  // namespace
}  // namespace zt::zav
