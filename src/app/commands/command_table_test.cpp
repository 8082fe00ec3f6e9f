#include "app/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/testing/app_fixture.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/settings/settings_file.hpp"

namespace zt::app::commands {
namespace {

struct TableFixture : testing::AppFixture {
  TableFixture() {
    context.state = &state;
    context.shared_settings = shared.get();
    context.links = MakerLinks{"zav.example", "https://t.me/zav_example"};
    context.shell_open = [this](const std::string& address) {
      opened.push_back(address);
      return true;
    };
  }
  ~TableFixture() { shared->stop_watchers(); }

  void start_language() {
    ASSERT_TRUE(shared->lang_watcher_start({zav::settings_path(fake.folders.maker_dir()), {}, {}}));
    ASSERT_TRUE(fake.clock.await_waiting(1));
  }

  Answer run(std::string command, std::string payload) {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call call{"main", command, std::move(payload)};
    Reply reply(command, [&](Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(table.dispatch(context, pools, call, reply)) << command;
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << command;
    return future.get();
  }

  std::mutex mutex;
  std::vector<std::string> events;
  std::unique_ptr<zav::SharedSettings> shared = std::make_unique<zav::SharedSettings>(
      fake.clock, fake.folder_watching,
      [this](std::string_view name, std::string payload) {
        std::lock_guard lock(mutex);
        events.push_back(std::string(name) + " " + payload);
      },
      i18n::Lang::uk);
  std::vector<std::string> opened;
  CommandContext context;
  AppCommandTable table = app_command_table();
  TaskPools pools;
};

TEST(CommandTable, LangSetAnswersFromItsTask) {
  TableFixture f;
  EXPECT_EQ(f.run("lang_set", R"({"lang":"ru"})"), Answer(std::unexpected("i18n not started")));
  f.start_language();
  EXPECT_EQ(f.run("lang_set", R"({"lang":"de"})"), Answer(std::unexpected("unknown language: de")));
  EXPECT_EQ(
      f.run("lang_set", "{}"),
      Answer(std::unexpected("invalid args `lang` for command `lang_set`: command lang_set missing required "
                             "key lang")));
  {
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.events.empty());
  }
  EXPECT_EQ(f.run("lang_set", R"({"lang":"en-US"})"), Answer(R"({"lang":"en","asked":true,"system":"uk"})"));
  EXPECT_EQ(f.run("lang_state", "[]"), Answer(R"({"lang":"en","asked":true,"system":"uk"})"));
  std::lock_guard lock(f.mutex);
  EXPECT_EQ(f.events, std::vector<std::string>{R"(lang {"lang":"en","asked":true,"system":"uk"})"});
}

TEST(CommandTable, ThemeAndLinkCommandsAnswerTheirBodiesFailures) {
  TableFixture f;
  EXPECT_EQ(f.run("theme_set", R"({"theme":"night"})"), Answer(std::unexpected("theme not started")));
  EXPECT_EQ(f.run("theme_set", R"({"theme":5})"),
            Answer(std::unexpected("invalid args `theme` for command `theme_set`: invalid type: integer `5`, "
                                   "expected a string")));
  auto state = f.run("theme_state", "{}");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->starts_with(R"({"theme":"studio")")) << *state;

  EXPECT_EQ(f.run("open_link", R"({"url":"https://zav.example/help"})"), Answer("null"));
  auto refused = f.run("open_link", R"({"url":"https://elsewhere.example/"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), i18n::tr("window.bad_link"));
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://zav.example/help"});
}

}  // namespace
}  // namespace zt::app::commands
