/*
 * Runs the roulette's chat vote against scripted Twitch answers, from creating the poll to
 * spinning its winner. Each case queues its answers in helix_answers before start, since the vote
 * takes them from its own thread: first the reply to the poll's creation, then those to the reads.
 * The clock is then moved past the poll's end, and the case waits until vote_running is false
 * before it looks at jobs, logs and recorded calls. A poll that fails or has no clear winner must
 * still end in a random pick, while a stop must end in no spin at all.
 */
#include <gtest/gtest.h>

#include "roulette/roulette.hpp"
#include "roulette/testing.hpp"

namespace zt::roulette {
namespace {

using namespace testing;

// The answer to a poll's creation. The id is pasted in without JSON escaping, so it must not hold
// quotes or backslashes.
json::Value created(std::string_view id = "poll-1") {
  return parse(R"({"data":[{"id":")" + std::string(id) + R"(","status":"ACTIVE"}]})");
}

// The answer to a poll read, with one choice per entry of votes; an empty list gives an empty
// choices array. The titles are all "x", so a winner can be recognised by its position alone.
json::Value poll(std::string_view status, std::vector<std::int64_t> votes) {
  std::string text = R"({"data":[{"id":"poll-1","status":")" + std::string(status) + R"(","choices":[)";
  for (std::size_t i = 0; i < votes.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"title":"x","votes":)") + std::to_string(votes[i]) + "}";
  }
  return parse(text + "]}]}");
}

// A roulette that is signed in, may manage polls and lets three options stand for 20 s. The blank
// in the broadcaster id is there to show up in URLs, where it has to be encoded.
struct Vote : Fixture {
  Vote() {
    access.auth = {.access = "access",
                   .refresh = "refresh",
                   .broadcaster_id = "12 34",
                   .login = "streamer",
                   .scopes = {"channel:manage:polls"},
                   .shared = false};
    set([](records::Config& c) {
      c.roulette.vote = true;
      c.roulette.vote_s = 20;
      c.roulette.vote_count = 3;
      c.roulette.options = {option("a"), option("b"), option("c")};
    });
  }
  // Lets the vote through its wait for the poll's end.
  void poll_ends(std::uint32_t vote_s = 20, std::size_t waiters = 1) {
    // The vote has to be waiting before the clock moves. It waits 2 s longer than the poll lasts,
    // so 20 s of voting needs an advance of 22 s.
    ASSERT_TRUE(clock.await_waiting(waiters));
    clock.advance(std::chrono::seconds(vote_s + 2));
  }
  void finished() {
    ASSERT_TRUE(eventually([&] { return !roulette->vote_running(); }));
  }
  std::string winner() {
    // An EXPECT is used because gtest's ASSERT macros return without a value and do not compile in
    // a function that returns one. The check is repeated below so that job(0) is never read when
    // it is missing.
    EXPECT_EQ(job_count(), 1u);
    return job_count() == 1 ? job(0).rule.id.substr(9) : "";
  }
  // The candidates' ids in the order of the "vote" event.
  std::vector<std::string> candidates() {
    std::vector<std::string> ids;
    for (const auto& text : sink->events()) {
      auto event = parse(text);
      if (event.find("ev")->as_string() != "vote") continue;
      for (const auto& o : event.find("options")->as_array()) ids.push_back(o.find("id")->as_string());
    }
    return ids;
  }
};

TEST(RouletteVote, ThePollIsCreatedReadAndItsSingleWinnerSpun) {
  Vote f;
  f.helix_answers.push_back(created("p/1"));
  // The second choice leads with 7 votes. Which option that is depends on the order of the
  // candidates, so the ids are read back from the page's "vote" event.
  f.helix_answers.push_back(poll("COMPLETED", {0, 7, 1}));
  const std::string started = f.start();
  EXPECT_TRUE(started.starts_with("Roulette: chat votes between Option ")) << started;
  EXPECT_TRUE(f.eventually([&] { return f.candidates().size() == 3; }));
  f.poll_ends();
  f.finished();
  const auto ids = f.candidates();
  EXPECT_EQ(f.winner(), ids[1]);
  ASSERT_EQ(f.helix_calls.size(), 2u);
  EXPECT_EQ(f.helix_calls[0].method, "POST");
  EXPECT_EQ(f.helix_calls[0].path, "/polls");
  EXPECT_EQ(json::json_value_to_string(*f.helix_calls[0].body),
            R"({"broadcaster_id":"12 34","choices":[{"title":"Option )" + ids[0] + R"("},{"title":"Option )" +
                ids[1] + R"("},{"title":"Option )" + ids[2] +
                R"("}],"duration":20,"title":"Roulette: what will it be?"})");
  EXPECT_EQ(f.helix_calls[1].method, "GET");
  // Both ids are percent-encoded in the query: the blank becomes %20 and the slash %2F. In the
  // POST body above the id stays as it is.
  EXPECT_EQ(f.helix_calls[1].path, "/polls?broadcaster_id=12%2034&id=p%2F1");
  EXPECT_EQ(f.sink->events().front(), R"({"ev":"vote","ms":20000,"options":[{"id":")" + ids[0] +
                                          R"(","name":"Option )" + ids[0] + R"(","w":10},{"id":")" + ids[1] +
                                          R"(","name":"Option )" + ids[1] + R"(","w":10},{"id":")" + ids[2] +
                                          R"(","name":"Option )" + ids[2] + R"(","w":10}],"t":"roulette"})");
}

TEST(RouletteVote, AStopDuringTheVoteLosesTheSpin) {
  Vote f;
  f.set([](records::Config& c) { c.roulette.options = {option("a", 10, 60), option("b"), option("c")}; });
  f.helix_answers.push_back(created());
  f.helix_answers.push_back(poll("COMPLETED", {9, 0, 0}));
  (void)f.start();
  ASSERT_TRUE(f.eventually([&] { return f.candidates().size() == 3; }));
  ASSERT_TRUE(f.clock.await_waiting(1));
  // Taken after the "vote" event has arrived, so that event is not mistaken for one caused by the
  // stop.
  const std::size_t pages = f.sink->events().size();
  f.stops.fetch_add(1);
  f.clock.advance(100ms);
  f.finished();
  // The loss is reported under the name of the candidate listed first on the page, and the clock
  // then passes the poll's end to show that nothing is queued later.
  f.expect_lost("Option " + f.candidates()[0], pages, true);
  f.clock.advance(30s);
  EXPECT_EQ(f.job_count(), 0u);
  // The poll chat was voting in ends with the spin.
  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.helix_calls.size(), 2u);
  EXPECT_EQ(f.helix_calls[1].method, "PATCH");
  EXPECT_EQ(f.helix_calls[1].path, "/polls");
  EXPECT_EQ(json::json_value_to_string(*f.helix_calls[1].body),
            R"({"broadcaster_id":"12 34","id":"poll-1","status":"TERMINATED"})");
}

TEST(RouletteVote, TiesNoVotesAndAWinnerBeyondTheCandidatesFallBackToTheDraw) {
  // In turn: two leaders with 5 votes each, no votes, a leader at index 5 although there are three
  // candidates, and no choices at all.
  const std::vector<std::vector<std::int64_t>> ties = {{3, 5, 5}, {0, 0}, {0, 0, 0, 0, 0, 9}, {}};
  for (const auto& votes : ties) {
    Vote f;
    f.helix_answers.push_back(created());
    f.helix_answers.push_back(poll("COMPLETED", votes));
    f.start();
    f.poll_ends();
    f.finished();
    EXPECT_EQ(f.log_texts().back(), "The roulette picked \"Option " + f.winner() + "\"") << votes.size();
    const auto lines = f.log_texts();
    EXPECT_NE(std::ranges::find(lines, "Roulette: the vote tied or got no votes, picking by chance"),
              lines.end());
  }
  EXPECT_EQ(poll_winner(poll("COMPLETED", {1, 0, 0}), 3), 0u);
  EXPECT_EQ(poll_winner(poll("COMPLETED", {0, 0, 0, 0, 0, 9}), 5), std::nullopt);
  // Votes count only as whole JSON numbers: 1.5 and the string "2" are ignored, so the single vote
  // at index 2 wins.
  EXPECT_EQ(poll_winner(parse(R"({"data":[{"choices":[{"votes":1.5},{"votes":"2"},{"votes":1}]}]})"), 3), 2u);
}

TEST(RouletteVote, AStillActivePollIsReadEveryTwoSecondsFiveTimesAtMost) {
  Vote f;
  f.helix_answers.push_back(created());
  // Each read finds the poll still active. Its leading vote is never used, because a result counts
  // only once the poll is over.
  for (int i = 0; i < 5; ++i) f.helix_answers.push_back(poll("ACTIVE", {1, 0, 0}));
  f.start();
  f.poll_ends();
  // The first read comes at the poll's end and four more follow at 2 s intervals, so after read n
  // there are 1 + n calls, the creation included. The last round triggers the fifth read, which
  // makes 6 in all.
  for (int read = 1; read < 5; ++read) {
    ASSERT_TRUE(f.eventually([&] { return f.helix_calls.size() == std::size_t(1 + read); })) << read;
    ASSERT_TRUE(f.clock.await_waiting(1));
    f.clock.advance(1999ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.helix_calls.size(), std::size_t(1 + read));
    f.clock.advance(1ms);
  }
  f.finished();
  EXPECT_EQ(f.helix_calls.size(), 6u);
  const auto lines = f.log_texts();
  EXPECT_NE(std::ranges::find(lines,
                              "Roulette: the poll did not open (Twitch returned no poll), picking by chance"),
            lines.end());
  EXPECT_EQ(f.job_count(), 1u);
}

// The variants are a scope that only allows reading polls, no access token, and a creation answer
// without a poll. The clock is never moved, so finished would fail if the vote waited out its 20 s
// first.
TEST(RouletteVote, WithoutTheRightOrATokenTheVoteFailsAtOnceAndStillSpins) {
  for (int variant = 0; variant < 3; ++variant) {
    Vote f;
    if (variant == 0) f.access.auth.scopes = {"channel:read:polls"};
    if (variant == 1) f.access.auth.access.clear();
    if (variant == 2) f.helix_answers.push_back(parse(R"({"nodata":true})"));
    f.start();
    f.finished();
    EXPECT_EQ(f.candidates().size(), 3u) << "the page shows the vote anyway";
    EXPECT_EQ(f.job_count(), 1u);
    const std::string want =
        variant == 2 ? "Roulette: the poll did not open (Twitch returned no poll), picking by chance"
                     : "Roulette: the poll did not open (sign in to Twitch again; the channel must "
                       "be an Affiliate or Partner), picking by chance";
    EXPECT_EQ(f.log_texts()[1], want) << variant;
  }
}

TEST(RouletteVote, ARenewedTokenIsWrittenBackOnlyWhileTheStoredOneIsUnchanged) {
  Vote f;
  f.refresh_to = "renewed";
  f.helix_answers.push_back(created());
  f.helix_answers.push_back(poll("COMPLETED", {1, 0, 0}));
  f.start();
  // The first renewal must be stored before the hook is changed, or the poll's creation could
  // already pick up "late".
  ASSERT_TRUE(f.eventually([&] { return f.stores == 1; }));
  EXPECT_EQ(f.access.auth.refresh, "renewed");
  // The streamer signs in again while the poll is read: the vote's renewal must not undo it.
  {
    std::lock_guard lock(f.mutex);
    f.refresh_to = "late";
    // Changes the stored token in the middle of the poll read, after the vote took its own copy
    // and before the renewed one is written back.
    f.during_helix = [&f] { f.access.auth.refresh = "new sign-in"; };
  }
  f.poll_ends();
  f.finished();
  // The second write-back is still attempted and counted, but it finds a different token stored
  // and leaves it alone.
  EXPECT_EQ(f.stores, 2);
  EXPECT_EQ(f.access.auth.refresh, "new sign-in");
}

TEST(RouletteVote, ASecondRouletteDuringTheVoteWaitsThenStartsItsOwn) {
  Vote f;
  f.helix_answers.push_back(created());
  f.helix_answers.push_back(poll("COMPLETED", {1, 0, 0}));
  f.start();
  EXPECT_EQ(f.start("second"), "A vote is running, this roulette spins right after it");
  // The waiting start reads the settings when its turn comes. With the vote off it spins at once
  // and needs no second poll.
  f.set([](records::Config& c) { c.roulette.vote = false; });
  f.poll_ends(20, 2);  // the vote and the waiting start
  f.finished();
  // The waiting start looks again every 500 ms (it may have looked just after the vote ended).
  ASSERT_TRUE(f.eventually([&] {
    if (f.job_count() == 2) return true;
    if (f.clock.waiting() > 0) f.clock.advance(500ms);
    return false;
  }));
  EXPECT_EQ(f.job(1).who, "second");
}

// A stop while three roulettes wait behind a vote ends them with the vote: none starts a poll or a
// spin of its own afterwards, and each is told stopped.
TEST(RouletteVote, AStopEndsTheRoulettesWaitingBehindAVote) {
  Vote f;
  f.helix_answers.push_back(created());
  f.helix_answers.push_back(poll("COMPLETED", {1, 0, 0}));
  (void)f.start();
  ASSERT_TRUE(f.eventually([&] { return f.candidates().size() == 3; }));
  for (const char* who : {"ann", "bob", "cid"}) EXPECT_EQ(f.start(who), i18n::tr("roulette.vote_waits"));
  ASSERT_TRUE(f.clock.await_waiting(4));  // the vote and the three waiting starts
  f.stops.fetch_add(1);
  // 100 ms is shorter than the 500 ms between two looks of a waiting start, so the stop has to be
  // noticed inside that wait.
  f.clock.advance(100ms);
  f.finished();
  auto lost = [&](const std::string& who) {
    return i18n::tr("roulette.stopped", {{"name", i18n::tr("roulette.waiting_spin", {{"who", who}})}});
  };
  ASSERT_TRUE(f.eventually([&] {
    const auto texts = f.log_texts();
    return std::ranges::all_of(std::vector<std::string>{"ann", "bob", "cid"}, [&](const std::string& who) {
      // Exactly one line each: a waiting start must not lose its message, nor report the stop
      // twice.
      return std::ranges::count(texts, lost(who)) == 1;
    });
  }));
  // Long after, still nothing: no second poll, no effect.
  for (int i = 0; i < 10; ++i) f.clock.advance(30s);
  EXPECT_EQ(f.job_count(), 0u);
  ASSERT_EQ(f.helix_calls.size(), 2u);  // the poll, and its end
  EXPECT_EQ(f.helix_calls[1].method, "PATCH");
  EXPECT_FALSE(f.roulette->vote_running());
}

TEST(RouletteVote, ChoiceTitlesAndTheVoteLength) {
  std::vector<records::RouletteOption> candidates = {option("a"), option("b"), option("c")};
  candidates[0].name = "Прыжок через всю карту и обратно";  // 32 characters
  candidates[1].name = "прыжок через всю карту и обратно";
  candidates[2].name = "Short";
  // Titles are cut to 25 characters, not bytes. The second then equals the first apart from letter
  // case, which counts as a duplicate, so it gives up its tail for a "2" and ends at 23
  // characters.
  EXPECT_EQ(
      json::json_value_to_string(roulette_wheel_titles(candidates)),
      R"([{"title":"Прыжок через всю карту и "},{"title":"прыжок через всю карту2"},{"title":"Short"}])");
  // The vote length is held between 15 and 60 s, so 5 becomes 15 and 120 becomes 60. The poll and
  // the page must be given the same clamped value.
  for (auto [vote_s, seconds] : {std::pair{5u, 15u}, std::pair{120u, 60u}}) {
    Vote f;
    f.set([vote_s](records::Config& c) { c.roulette.vote_s = vote_s; });
    f.helix_answers.push_back(created());
    f.helix_answers.push_back(poll("COMPLETED", {1, 0, 0}));
    f.start();
    f.poll_ends(seconds);
    f.finished();
    EXPECT_EQ(f.helix_calls[0].body->find("duration")->as_unsigned(), seconds);
    EXPECT_EQ(parse(f.sink->events().front()).find("ms")->as_unsigned(), seconds * 1000);
  }
}

TEST(RouletteVote, OneReadyOptionSpinsAtOnceAndOptionsSharingAnIdAreOneCandidate) {
  {
    Vote f;
    f.set([](records::Config& c) { c.roulette.options = {option("a")}; });
    EXPECT_EQ(f.start(), "The roulette picked \"Option a\"");
    EXPECT_FALSE(f.roulette->vote_running());
  }
  Vote f;
  // Three entries but two ids. The duplicate is dropped before the poll is built, which leaves the
  // two candidates a vote needs.
  f.set([](records::Config& c) { c.roulette.options = {option("a"), option("a"), option("b")}; });
  f.start();
  ASSERT_TRUE(f.eventually([&] { return f.candidates().size() == 2; }));
  auto ids = f.candidates();
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  // An end of the program during the vote still clears the flag.
  f.roulette.reset();
}

}  // namespace
}  // namespace zt::roulette
