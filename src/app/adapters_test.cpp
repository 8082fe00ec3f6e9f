#include "app/adapters.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/testing/app_fixture.hpp"

namespace zt::app {
namespace {

TEST(StillCurrent, AReplacedRunStaysReplacedInEveryForm) {
  Generation counter;
  for (int i = 0; i < 7; ++i) counter.bump();
  auto shared = std::make_shared<Generation>();
  for (int i = 0; i < 7; ++i) shared->bump();

  BorrowedStillCurrent borrowed(counter, 7);
  OwningStillCurrent owning(shared, 7);
  EXPECT_TRUE(borrowed());
  EXPECT_TRUE(owning());

  counter.bump();
  shared->bump();
  EXPECT_FALSE(borrowed());
  EXPECT_FALSE(owning());
  counter.bump();
  EXPECT_FALSE(borrowed()) << "a later restart never makes it current again";
}

TEST(StillCurrent, TheConsumingCallLetsItsShareGo) {
  auto shared = std::make_shared<Generation>();
  OwningStillCurrent owning(shared, 0);
  EXPECT_EQ(shared.use_count(), 2);
  EXPECT_TRUE(std::move(owning)());
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(StillCurrent, ASignInEndsWhenANewerOneOrASignOutRaisesTheAttempt) {
  testing::AppFixture f;
  const auto first = ++f.state.twitch_login_attempt;
  SignInStillCurrent first_completion(f.state, first);
  const auto second = ++f.state.twitch_login_attempt;
  SignInStillCurrent second_completion(f.state, second);
  EXPECT_FALSE(first_completion());
  EXPECT_TRUE(second_completion());
  ++f.state.twitch_login_attempt;  // sign-out
  EXPECT_FALSE(second_completion());
}

struct FeedStatus {
  std::string state;
  std::string detail;
};
struct FeedAlert {
  std::string id;
};

TEST(DonationSink, AStatusThenAnAlertEachReachTheirHandlerOnTheConnectionThread) {
  testing::AppFixture f;
  std::vector<std::string> alerts;
  std::thread::id handled_on;
  auto sink = donation_sink<FeedStatus, FeedAlert>(f.state, [&](const FeedAlert& a) {
    alerts.push_back(a.id);
    handled_on = std::this_thread::get_id();
  });
  std::thread::id connection;
  std::thread([&] {
    connection = std::this_thread::get_id();
    sink(FeedStatus{"online", ""});
    sink(FeedAlert{"d-1"});
  }).join();
  EXPECT_EQ(f.state.status.copy(), (StatusInfo{"online", ""}));
  EXPECT_EQ(f.emitted("status").size(), 1u);
  EXPECT_EQ(alerts, std::vector<std::string>{"d-1"});
  EXPECT_EQ(handled_on, connection);
}

TEST(CloneAuth, TheCopyKeepsItsScopesWhenTheSourceChanges) {
  records::Auth live{"a", "r", "42", "streamer", {"chat:read", "bits:read"}, true};
  records::Auth copy = clone_auth(live);
  live.scopes = {"other"};
  live.access.clear();
  EXPECT_EQ(copy, (records::Auth{"a", "r", "42", "streamer", {"chat:read", "bits:read"}, true}));
}

}  // namespace
}  // namespace zt::app
