/*
 * Runs the music client against a scripted fake of the service, over real HTTP connections. The
 * fixture holds that fake, HTTP clients that trust its certificate root, a temporary folder and a
 * list of the progress values received. A test scripts the fake's answers, calls resolve or fetch,
 * then checks the returned text, the requests the fake recorded and the files left on disk. The
 * fake keeps counting across the rounds of a loop, so such tests take a count first and compare
 * the difference. Where minutes must pass, a fake clock is advanced from the test's thread while
 * the fetch blocks on a second one.
 */
#include "music/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "codec/json/parse.hpp"
#include "fakes/music_service.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;
using Plan = fakes::FakeMusicService::FileAnswer;

// Cuts the pauses to 1 ms for tests on the system clock. There are still three retry waits, so a
// download may make four attempts; the other limits keep their defaults.
MusicServiceTimes quick_times() {
  MusicServiceTimes t;
  t.job_poll = 1ms;
  t.retry_waits = {1ms, 1ms, 1ms};
  return t;
}

// Adding i / 4096 shifts the sequence by one in each following 4096-byte block: byte 0 is 0, while
// byte 4096 is (28672 + 1) & 0xFF = 1. Data written one block off therefore does not compare
// equal, as it would if the bytes repeated every 256.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so a missing download shows up as a
// failed comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class MusicServiceTest : public ::testing::Test {
 protected:
  // The expected texts in the tests come from i18n::tr, so the catalogues must be loaded before a
  // test body builds its table.
  void SetUp() override { config::testing::use_app_catalogues(); }

  // The service borrows the fixture's clients and the given clock, so a local clock must be
  // declared before the service that uses it.
  MusicService service(platform::Clock& on, MusicServiceTimes times = quick_times()) {
    return MusicService(clients, fake.base_url(), on, times);
  }
  // Asks for audio at height 480 and appends to `progress`, which is not emptied here: a test that
  // fetches twice and examines the values must clear it in between. The callback runs on the
  // thread that calls this.
  Answer<void> fetch(
      MusicService& s, std::function<bool()> wanted = [] { return true; }) {
    return s.music_fetch("tok", "t1", false, 480, destination, wanted,
                         [this](float p) { progress.push_back(p); });
  }
  // Looks for the destination's name with .media replaced by .part.
  [[nodiscard]] bool part_left() const { return std::filesystem::exists(tmp / "track.part"); }

  // Must stay above `clients`, whose initialiser reads the fake's certificate file; members are
  // built in the order of declaration.
  fakes::FakeMusicService fake;
  http::HttpClients clients{http::ClientDefaults{.ca_file = fake.ca_file().string()}};
  platform::SystemClock clock;
  platform::fake::TempDir tmp;
  std::filesystem::path destination = tmp / "track.media";
  std::vector<float> progress;
};

TEST_F(MusicServiceTest, ResolveAnswers) {
  struct Case {
    int status;
    std::string body;
    // When set, the answer must succeed with exactly this track; otherwise it must fail with
    // `error`.
    std::optional<Track> track;
    std::string error;
  };
  // A boolean false in "ok" refuses, while the string "no" does not. A duration of -1, 1.5 or "3"
  // and a title of 7 leave those fields at their defaults without losing the track. The last body
  // has a title of 1048576 characters, so with the JSON around it the answer is just over 1 MiB
  // and is refused as too large.
  const std::vector<Case> cases = {
      {200,
       R"({"id":"a","title":"T","channel":"C","duration":200,"thumbnail":"https://i/x.jpg","has_video":true})",
       Track{.id = "a",
             .title = "T",
             .channel = "C",
             .duration = 200,
             .thumbnail = "https://i/x.jpg",
             .has_video = true},
       ""},
      {200, R"({"ok":false,"reason":""})", std::nullopt, ""},
      {200, R"({"ok":false,"reason":"x"})", std::nullopt, "x"},
      {200, R"({"ok":false,"reason":5})", std::nullopt, i18n::tr("music.net.refused")},
      {200, R"({"ok":false})", std::nullopt, i18n::tr("music.net.refused")},
      {200, R"({"ok":"no","id":"a"})", Track{.id = "a"}, ""},
      {200, R"({"ok":true,"id":""})", std::nullopt, i18n::tr("music.net.nothing")},
      {200, "not json", std::nullopt, i18n::tr("music.net.nothing")},
      {200, R"({"id":"a","duration":-1})", Track{.id = "a"}, ""},
      {200, R"({"id":"a","duration":1.5})", Track{.id = "a"}, ""},
      {200, R"({"id":"a","duration":"3","title":7})", Track{.id = "a"}, ""},
      {500, R"({"error":"busy"})", std::nullopt, "busy"},
      {500, "", std::nullopt, i18n::tr("music.net.status", {{"status", 500}})},
      {500, R"({"error":""})", std::nullopt, i18n::tr("music.net.status", {{"status", 500}})},
      {401, "", std::nullopt, i18n::tr("music.net.login")},
      {429, "{}", std::nullopt, i18n::tr("music.net.too_many")},
      {200, R"({"id":"a","title":")" + std::string(1u << 20, 't') + "\"}", std::nullopt,
       i18n::tr("music.net.too_large")},
  };
  auto s = service(clock);
  for (const auto& c : cases) {
    fake.resolve_answer(c.status, c.body);
    auto got = s.music_resolve("tok", "  query  ");
    if (c.track) {
      // The message is evaluated only when the assertion fails, so error() is not called on a
      // successful answer.
      ASSERT_TRUE(got) << c.body << ": " << got.error();
      EXPECT_EQ(*got, *c.track) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.error) << c.body;
    }
  }
  const auto sent = fake.server().requests().back();
  // The spaces around "  query  " are gone from what was sent.
  EXPECT_EQ(sent.body, R"({"query":"query"})");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("accept-language"), "en");
}

TEST_F(MusicServiceTest, SendingFailuresAreOfflineOrTimeout) {
  http::HttpClients other;  // does not trust the test root: the TLS handshake fails
  MusicService s(other, fake.base_url(), clock, quick_times());
  EXPECT_EQ(s.music_resolve("tok", "q").error(), i18n::tr("music.net.offline"));
}

TEST_F(MusicServiceTest, PrepareSendsTheCappedHeight) {
  auto s = service(clock);
  fake.set_file("abc");
  // 720 and 719 are the two sides of the boundary: from 720 up the request says 720, and the
  // tested values below it go down to 480.
  for (auto [setting, sent] : {std::pair{1080U, 720U}, {720U, 720U}, {719U, 480U}, {600U, 480U}}) {
    ASSERT_TRUE(s.music_fetch(
        "tok", "t1", true, setting, destination, [] { return true; }, [](float) {}));
    const auto requests = fake.server().requests();
    // Requests pile up over the loop, so the search runs backwards to find this round's
    // preparation.
    auto prepare = std::find_if(requests.rbegin(), requests.rend(),
                                [](auto& r) { return r.path == "/music/api/fetch"; });
    // The body is compared as text, so the order of the keys counts too.
    EXPECT_EQ(prepare->body, R"({"id":"t1","max_height":)" + std::to_string(sent) + R"(,"video":true})");
  }
  // The file carries no Accept-Language; the token goes with it.
  const auto file_request = fake.server().requests().back();
  EXPECT_FALSE(file_request.has_header("accept-language"));
  EXPECT_EQ(file_request.header("authorization"), "Bearer tok");
}

TEST_F(MusicServiceTest, JobAnswers) {
  struct Case {
    std::string prepare;
    std::string state;
    int status;
    std::string error;
  };
  // A job id that is a number counts as missing, and the fetch ends before any poll. Both "failed"
  // and "error" end a job, and the service's own text wins over the translated one, also when the
  // poll itself answers 503.
  const std::vector<Case> cases = {
      {R"({"job":5})", "", 200, i18n::tr("music.net.no_job")},
      {R"({})", "", 200, i18n::tr("music.net.no_job")},
      {R"({"job":"job-1"})", R"({"state":"failed","error":""})", 200, ""},
      {R"({"job":"job-1"})", R"({"state":"error","error":"no such video"})", 200, "no such video"},
      {R"({"job":"job-1"})", R"({"state":"failed"})", 200, i18n::tr("music.net.failed")},
      {R"({"job":"job-1"})", R"({"error":"gone away"})", 503, "gone away"},
  };
  auto s = service(clock);
  for (const auto& c : cases) {
    fake.prepare_answer(200, c.prepare);
    fake.set_job_state(c.state, c.status);
    auto got = fetch(s);
    ASSERT_FALSE(got) << c.prepare << c.state;
    EXPECT_EQ(got.error(), c.error) << c.state;
  }
}

TEST_F(MusicServiceTest, JobProgressAndTheEmptyJobId) {
  fakes::FakeMusicService empty_job("");
  // This second fake has its own certificate root, so the fixture's clients are not used for it.
  http::HttpClients own{http::ClientDefaults{.ca_file = empty_job.ca_file().string()}};
  platform::fake::FakeClock fake_clock;
  MusicService s(own, empty_job.base_url(), fake_clock, quick_times());
  empty_job.set_job_state(R"({"done":1,"total":4})");
  empty_job.set_file("abc");
  std::thread runner([&] { EXPECT_TRUE(fetch(s)); });
  // Once the fetch is waiting on the clock it has read the first job state, so replacing the state
  // now cannot hide the 1 of 4 from it.
  ASSERT_TRUE(fake_clock.await_waiting(1));
  empty_job.set_job_state(R"({"state":"ready"})");
  // Exactly one job_poll, which wakes the fetch for its second poll.
  fake_clock.advance(1ms);
  runner.join();
  ASSERT_GE(progress.size(), 2U);
  // One of four is 0.25 of the job, and preparation fills the first half of the scale: 0.25 * 0.5
  // = 0.125.
  EXPECT_FLOAT_EQ(progress.front(), 0.125F);
  EXPECT_FLOAT_EQ(progress.back(), 1.0F);
}

TEST_F(MusicServiceTest, AJobStillWorkingAfterFifteenMinutesIsTooSlow) {
  platform::fake::FakeClock fake_clock;
  auto s = service(fake_clock, [] {
    auto t = quick_times();
    t.job_poll = 700ms;
    return t;
  }());
  fake.set_job_state(R"({"state":"working","progress":0})");
  std::atomic<bool> done{false};
  Answer<void> got;
  std::thread runner([&] {
    got = fetch(s);
    done = true;
  });
  double p = 0;
  while (!done) {
    // The wait is bounded so that the loop looks at `done` again; after the last poll nobody waits
    // on the clock any more.
    if (!fake_clock.await_waiting(1, 200ms)) continue;
    // The job reports progress at each step, which shows that progress does not extend the limit.
    p = std::min(0.99, p + 0.01);
    fake.set_job_state(R"({"state":"working","progress":)" + std::to_string(p) + "}");
    // Steps of 100 s reach the 900 s job_limit after nine, hence about ten polls; the bounds below
    // allow one either way.
    fake_clock.advance(100s);
  }
  // `got` is a plain object written by the runner, so it is read only after the join.
  runner.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), i18n::tr("music.net.too_slow"));
  EXPECT_GE(fake.job_polls(), 9U);
  EXPECT_LE(fake.job_polls(), 11U);
}

// A pause between job polls or between attempts ends as soon as the track is no longer wanted (the
// program's end among the reasons), not after its length.
TEST_F(MusicServiceTest, PausesEndOnceTheTrackIsNoLongerWanted) {
  fake.set_file(pattern(300000));
  for (bool in_job : {true, false}) {
    SCOPED_TRACE(in_job ? "job poll" : "retry");
    // The conditional yields a reference to one of the two waits: that one becomes an hour while
    // the other stays at 1 ms, so the fetch can only be held up in the pause under test.
    auto times = quick_times();
    (in_job ? times.job_poll : times.retry_waits[0]) = std::chrono::hours(1);
    fake.set_job_state(in_job ? R"({"state":"working","progress":0})" : R"({"state":"ready"})");
    fake.plan_downloads({Plan{.cut_at = 1000}, Plan{}});
    const std::size_t polls = fake.job_polls();
    const std::size_t attempts = fake.file_ranges().size();
    auto s = service(clock, times);
    std::atomic<bool> wanted{true};
    std::thread canceller([&] {
      // Once the pause has begun: the job was polled, or the first attempt broke off.
      while (in_job ? fake.job_polls() == polls : fake.file_ranges().size() == attempts)
        std::this_thread::sleep_for(1ms);
      wanted = false;
    });
    const auto began = std::chrono::steady_clock::now();
    auto got = fetch(s, [&] { return wanted.load(); });
    // Joined before the assertions, because a failing ASSERT returns at once and destroying a
    // joinable thread terminates the program.
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), i18n::tr("music.net.cancelled"));
    // Far below the hour the pause would last, yet roomy enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_FALSE(part_left());
  }
}

TEST_F(MusicServiceTest, ABrokenTransferResumes) {
  const std::string file = pattern(5242880);
  fake.set_file(file);
  for (bool honour : {true, false}) {
    // The first transfer breaks after 3 MiB of 5. The second either honours the range and sends
    // the missing 2 MiB, or sends the whole file again, in which case the 3 MiB already stored
    // must be dropped rather than appended to.
    fake.plan_downloads({Plan{.cut_at = 3145728}, Plan{.honour_range = honour}});
    const auto before = fake.file_ranges().size();
    // Otherwise the first round's closing 1.0 would precede the second round's values and spoil
    // the order check.
    progress.clear();
    auto s = service(clock);
    ASSERT_TRUE(fetch(s)) << honour;
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(read_file(destination) == file) << "206 appends, 200 starts again: " << honour;
    EXPECT_FALSE(part_left());
    const auto ranges = fake.file_ranges();
    ASSERT_EQ(ranges.size() - before, 2U);
    EXPECT_EQ(ranges[before], "");
    EXPECT_EQ(ranges[before + 1], "bytes=3145728-");
    // Progress may step back when the server starts the file again, so the order is required only
    // for a resumed transfer.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) || !honour);
    EXPECT_FLOAT_EQ(progress.back(), 1.0F);
  }
}

TEST_F(MusicServiceTest, DownloadsThatEndWithoutAFile) {
  fake.set_file(pattern(300000));
  struct Case {
    std::vector<Plan> plan;
    std::string error;
    std::size_t attempts;
  };
  // 404 and 410 end the download at once, while a 500 or a broken body is tried again until the
  // first attempt and its three retries are used up. Breaking off at a later byte, 10 to 40 here,
  // earns no extra attempts.
  const std::vector<Case> cases = {
      {{Plan{.cut_at = 1000}, Plan{.status = 404}}, i18n::tr("music.net.gone"), 2},
      {{Plan{.status = 410}}, i18n::tr("music.net.gone"), 1},
      {{Plan{.cut_at = 1000}, Plan{.status = 500}}, i18n::tr("music.net.broken"), 4},
      {{Plan{.cut_at = 10}, Plan{.cut_at = 20}, Plan{.cut_at = 30}, Plan{.cut_at = 40}},
       i18n::tr("music.net.broken"),
       4},
  };
  auto s = service(clock);
  for (const auto& c : cases) {
    fake.plan_downloads(c.plan);
    const auto before = fake.file_ranges().size();
    auto got = fetch(s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(fake.file_ranges().size() - before, c.attempts);
    EXPECT_FALSE(part_left());
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
}

TEST_F(MusicServiceTest, ACancelDuringTheBodyLeavesNoPartFile) {
  fake.set_file(pattern(4 * 1024 * 1024));
  auto s = service(clock);
  // The file's arrival covers 0.5 to 1, so 0.6 is a fifth of it, about 0.8 of the 4 MiB. The
  // emptiness check comes first because the question may be asked before any progress exists, when
  // back() would be undefined.
  auto got = s.music_fetch(
      "tok", "t1", false, 480, destination, [this] { return progress.empty() || progress.back() < 0.6F; },
      [this](float p) { progress.push_back(p); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), i18n::tr("music.net.cancelled"));
  EXPECT_FALSE(part_left());
  // A cancel is final: no second request for the file follows.
  EXPECT_EQ(fake.file_ranges().size(), 1U);
}

TEST_F(MusicServiceTest, AStalledBodyEndsItsAttemptByTheIdleTimeOut) {
  const std::string file = pattern(200000);
  fake.set_file(file);
  fake.plan_downloads({Plan{.stall_after = 65536}, Plan{}});
  auto times = quick_times();
  // This time-out runs on real time in the transfer, so it is shortened here.
  times.file_idle = 300ms;
  auto s = service(clock, times);
  ASSERT_TRUE(fetch(s));
  EXPECT_TRUE(read_file(destination) == file);
  // The 65536 bytes that came before the stall are kept, and the next attempt asks for the rest.
  EXPECT_EQ(fake.file_ranges().back(), "bytes=65536-");
  fake.release_stall();
}

// A file past the cap fills no disk: announced too long it is refused at its head, and an endless
// body without a length is cut where it passes the cap. Neither is tried again nor leaves a part.
TEST_F(MusicServiceTest, AFileLargerThanTheCapIsRefused) {
  fake.set_file(pattern(300000));
  struct Case {
    const char* name;
    Plan plan;
    std::uint64_t cap;
  };
  // 299999 is one byte less than the file, so its announced length alone is enough to refuse it.
  // The endless body announces nothing and must be stopped by counting what arrives.
  const Case cases[] = {
      {"announced past the cap", Plan{}, 299999},
      {"endless, without a length", Plan{.endless = true}, 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.plan_downloads({c.plan});
    const auto before = fake.file_ranges().size();
    auto times = quick_times();
    times.most_file_bytes = c.cap;
    auto s = service(clock, times);
    auto got = fetch(s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), i18n::tr("music.net.too_large"));
    EXPECT_EQ(fake.file_ranges().size() - before, 1U);
    EXPECT_FALSE(part_left());
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  // At the cap exactly, the file is whole.
  fake.plan_downloads({Plan{}});
  auto times = quick_times();
  // Together with the 299999 case this pins the comparison: a file is refused when it is larger
  // than the cap, not when it equals it.
  times.most_file_bytes = 300000;
  auto s = service(clock, times);
  ASSERT_TRUE(fetch(s));
  EXPECT_EQ(std::filesystem::file_size(destination), 300000U);
}

TEST_F(MusicServiceTest, TheJobIdIsOneEncodedSegment) {
  fakes::FakeMusicService odd("../x y");
  http::HttpClients own{http::ClientDefaults{.ca_file = odd.ca_file().string()}};
  MusicService s(own, odd.base_url(), clock, quick_times());
  odd.set_file("abc");
  ASSERT_TRUE(s.music_fetch(
      "tok", "t1", false, 480, destination, [] { return true; }, [](float) {}));
  const auto requests = odd.server().requests();
  ASSERT_GE(requests.size(), 3U);
  // Request 0 is the preparation, 1 the job poll and 2 the file. The slash becomes %2F and the
  // space %20, so the id cannot add a path level; its dots stay, since "..%2Fx%20y" as a whole is
  // not a dot segment. An id of just ".." would be one, so its dots are encoded.
  EXPECT_EQ(requests[1].target, "/music/api/job/..%2Fx%20y");
  EXPECT_EQ(requests[2].target, "/music/api/file/..%2Fx%20y");
  EXPECT_EQ(job_segment(".."), "%2E%2E");
}

TEST_F(MusicServiceTest, MediaExtensions) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // The explicit lengths keep the leading zero bytes, at which a plain literal would end. The
  // literals are split after \x18 because the f of "ftyp" is a hex digit and would be read into
  // the escape. Eight bytes are enough for "mp4", while the three of "Ogg" are too few for "ogg".
  const std::vector<Case> cases = {
      {std::string("\0\0\0\x18"
                   "ftypM4A ",
                   12),
       "mp4"},
      {std::string("\0\0\0\x18"
                   "ftyp",
                   8),
       "mp4"},
      {"\x1A\x45\xDF\xA3rest", "webm"},
      {"OggS\0\x02", "ogg"},
      {"Ogg", "bin"},
      {"ID3\x04 mp3", "bin"},
  };
  for (const auto& c : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(tmp / "f", std::ios::binary) << c.bytes;
    EXPECT_EQ(media_extension(tmp / "f"), c.expected) << c.bytes;
  }
  // A path that cannot be read gives the fallback, not an exception.
  EXPECT_EQ(media_extension(tmp / "missing"), "bin");
  EXPECT_EQ(media_extension(tmp.path()), "bin");  // a folder reads as nothing
}

}  // namespace
}  // namespace zt::music
