/*
 * Checks three things the connection threads rely on: a generation once replaced is never current
 * again, donation events sent from another thread reach the State, and a cloned sign-in is
 * independent of its source. The donation test builds a real road and effects worker over a fake
 * PC, then reads the results back through the fixture.
 */
#include "app/adapters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/donation_road.hpp"
#include "app/testing/app_fixture.hpp"
#include "core/generation.hpp"
#include "platform/fake/pc/fake_pc.hpp"
#include "platform/linux/system_clock.hpp"

namespace zt::app {
namespace {

// The test every connection loop runs between its steps.
TEST(StillCurrent, AReplacedRunStaysReplaced) {
  Generation counter;
  // The run starts from a counter that has already moved, so the test does not lean on its initial
  // value.
  for (int i = 0; i < 7; ++i) counter.bump();
  const std::uint64_t started = counter.current();
  EXPECT_TRUE(counter.still_current(started));
  counter.bump();
  EXPECT_FALSE(counter.still_current(started));
  counter.bump();
  EXPECT_FALSE(counter.still_current(started)) << "a later restart never makes it current again";
}

// The donation connection's sink as set-up builds it: the donation road's own.
TEST(DonationSink, AStatusThenAnAlertEachReachTheStateOnTheConnectionThread) {
  testing::AppFixture f;
  f.set([](records::Config& c) { c.paused = true; });  // the alert ends in the feed, nothing pressed
  platform::SystemClock clock;
  platform::fake::FakePc pc{clock};
  auto engine = effects::spawn_effects_worker(clock, pc.bundle(), {.log = {}, .dim = {}, .media = {}});
  ai::AiState games("/nonexistent");
  http::HttpClients clients;
  {
    // The inner block destroys the road before `engine.reset()` takes away the engine it was built
    // with.
    DonationRoad road(f.state, *engine, games, clients,
                      DonationRoadOptions{.feed = {},
                                          .session = {},
                                          .backoff = {},
                                          .maker_service_url = "https://127.0.0.1:9",
                                          .maker_token = {},
                                          .clock = nullptr,
                                          .notices = nullptr,
                                          .start_roulette = {}});
    // Joining at once means both calls have returned before the expectations read the State.
    std::thread([&] {
      road.on_donation_event(donations::DonationStatus{"online", ""});
      road.on_donation_event(donations::DonationAlert{.id = "d-1",
                                                      .username = "Dima",
                                                      .currency = "RUB",
                                                      .message = "",
                                                      .amount_main = 5,
                                                      .amount = 5,
                                                      .is_test = false});
    }).join();
  }
  EXPECT_EQ(f.state.status.copy(), (StatusInfo{"online", ""}));
  // Exactly one: the alert that follows must not emit a status of its own.
  EXPECT_EQ(f.emitted("status").size(), 1u);
  const auto lines = f.log_texts();
  // Compares the beginning alone, so the wording after the amount may change.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("Dima: 5 RUB"); }))
      << ::testing::PrintToString(lines);
  engine.reset();
}

// Changes the source in two ways after cloning, replacing the scope list and clearing a string;
// shared storage would show up in either. The expected value is written out because `live` no
// longer holds it.
TEST(CloneAuth, TheCopyKeepsItsScopesWhenTheSourceChanges) {
  records::Auth live{"a", "r", "42", "streamer", {"chat:read", "bits:read"}, true};
  records::Auth copy = clone_auth(live);
  live.scopes = {"other"};
  live.access.clear();
  EXPECT_EQ(copy, (records::Auth{"a", "r", "42", "streamer", {"chat:read", "bits:read"}, true}));
}

}  // namespace
}  // namespace zt::app
