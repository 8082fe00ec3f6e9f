/*
 * Replays scripts of timed failures and successes against ServiceNotices and compares the log
 * lines. The clock is a variable that run moves, so minutes pass without waiting, and each script
 * gets a fresh ServiceNotices, so no outage carries over to the next expectation.
 */
#include "shared/http/notices.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zav/i18n/i18n.hpp"

namespace zt::http {
namespace {

using namespace std::chrono_literals;

class NoticesTest : public ::testing::Test {
 protected:
  // A small catalogue of its own keeps the expected lines independent of the program's real texts.
  void SetUp() override {
    i18n::i18n_reset_for_tests();
    ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en,
                                         R"j({"server": {"down": "down ({error})", "back": "back"}})j"));
  }
  void TearDown() override { i18n::i18n_reset_for_tests(); }

  // Runs a script of (minutes from the start, failed?) and returns the log lines.
  std::vector<std::string> run(const std::vector<std::pair<std::chrono::seconds, bool>>& script) {
    std::chrono::steady_clock::time_point now{};
    // The clock reads `now` by reference, so each step's assignment below moves it.
    ServiceNotices notices([&] { return now; });
    std::vector<std::string> lines;
    LogFunction log = [&](std::string_view kind, std::string_view text) {
      lines.push_back(std::string(kind) + ": " + std::string(text));
    };
    for (const auto& [at, failed] : script) {
      now = std::chrono::steady_clock::time_point{} + at;
      if (failed) {
        notices.notice_server_down(log, "refused");
      } else {
        notices.notice_server_back(log);
      }
    }
    return lines;
  }
};

TEST_F(NoticesTest, OneNoticePerOutage) {
  using Lines = std::vector<std::string>;
  // Failures at 0, 6 and so on to 54 s fall within one quiet time and give one line; the success
  // at 61 s answers it, and the one at 62 s finds no notice standing.
  std::vector<std::pair<std::chrono::seconds, bool>> ten_failures;
  for (int i = 0; i < 10; ++i) ten_failures.push_back({std::chrono::seconds(i * 6), true});
  ten_failures.push_back({61s, false});
  ten_failures.push_back({62s, false});
  EXPECT_EQ(run(ten_failures), (Lines{"error: down (refused)", "info: back"}));

  // The success ends the quiet time, so a failure 11 s after the first notice is logged again.
  EXPECT_EQ(run({{0s, true}, {1s, false}, {11s, true}}),
            (Lines{"error: down (refused)", "info: back", "error: down (refused)"}));

  // The quiet time runs from the last notice, not the last failure; otherwise failures a minute
  // apart would log only once.
  std::vector<std::pair<std::chrono::seconds, bool>> every_minute;
  for (int m = 0; m < 12; ++m) every_minute.push_back({std::chrono::minutes(m), true});
  EXPECT_EQ(run(every_minute), (Lines(3, "error: down (refused)")));  // minutes 0, 5 and 10

  EXPECT_EQ(run({{0s, false}}), Lines{});
  // The edge of the quiet time: 299 s is still under 300 and stays silent, 300 s is not and logs.
  EXPECT_EQ(run({{0s, true}, {299s, true}, {300s, true}}), (Lines(2, "error: down (refused)")));
}

}  // namespace
}  // namespace zt::http
