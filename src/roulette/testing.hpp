// A roulette on fakes for the tests: a fake clock, a recording effects queue, page sink, window and
// log, and a scripted Twitch.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "embedded/app_catalogue.hpp"
#include "platform/fake/fake_clock.hpp"
#include "roulette/roulette.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::roulette::testing {

using namespace std::chrono_literals;

// The name follows from the id, so option("a") is called "Option a", and one key step gives it
// something to run.
inline records::RouletteOption option(std::string id, std::uint32_t weight = 10,
                                      std::uint32_t cooldown_s = 0) {
  records::RouletteOption o;
  o.id = id;
  o.name = "Option " + id;
  o.weight = weight;
  o.cooldown_s = cooldown_s;
  o.steps = {records::step::Key{.code = "KeyJ"}};
  return o;
}

// One effect as it was handed to queue_effect. Nothing here runs the callbacks: a test takes the
// job and calls on_fire and on_done itself, so it decides when the effect starts and how it ends.
struct Job {
  records::Rule rule;
  std::string who;
  bool test = false;
  effects::OnDone on_done;
  effects::OnFire on_fire;
};

// Keeps page events in the order they were sent. It has a mutex of its own, apart from the
// fixture's, so reading it never waits on a callback that holds the fixture's lock.
struct RecordingSink final : PageSink {
  void send(const std::string& text) override {
    std::lock_guard lock(mutex);
    sent.push_back(text);
  }
  [[nodiscard]] std::string url() const override { return "http://127.0.0.1:8765/roulette?k=key"; }
  // Returns a copy, so the caller can walk it while another thread goes on sending.
  [[nodiscard]] std::vector<std::string> events() const {
    std::lock_guard lock(mutex);
    return sent;
  }
  // The "ev" of every event sent, in order.
  [[nodiscard]] std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& text : events()) {
      // Text that does not parse fails the test but still takes a place in the result, so
      // positions keep matching those of the events.
      auto value = json::parse_json(text);
      EXPECT_TRUE(value) << text;
      out.push_back(value ? value->find("ev")->as_string() : "<bad json>");
    }
    return out;
  }
  mutable std::mutex mutex;
  std::vector<std::string> sent;
};

struct HelixCall {
  std::string method, path;
  std::optional<json::Value> body;
};

// The callbacks given to the roulette share this object's fields with the test, under `mutex`.
// That mutex is not recursive: code running under it must not call a method here that locks it
// again.
struct Fixture {
  Fixture() {
    // Catalogues and language are process-wide, so what an earlier fixture registered is cleared
    // before registering again.
    i18n::i18n_reset_for_tests();
    auto file = [](std::string_view name) {
      const auto* found = embedded::find(embedded::app_catalogue(), name);
      // A name that is not found gives empty text instead of a null dereference.
      return found ? found->bytes : std::string_view();
    };
    const i18n::CatalogueTriple app{file("ru.json"), file("uk.json"), file("en.json")};
    EXPECT_TRUE(i18n::register_catalogues(std::span(&app, 1)));
    i18n::i18n_set_lang(i18n::Lang::en);
    config.roulette.enabled = true;
    config.roulette.chat_announce = false;
    access.client_id = "client";
    roulette = std::make_shared<Roulette>(RouletteServices{
        .clock = clock,
        .log =
            [this](std::string_view kind, const std::string& text) {
              std::lock_guard lock(mutex);
              logs.emplace_back(kind, text);
            },
        .queue_effect =
            [this](const records::Config&, records::Rule rule, std::string who, bool test,
                   effects::OnDone on_done, effects::OnFire on_fire) {
              // A unique_lock, because the refusing path has to let go before it calls on_done:
              // that callback may come back into a service that takes the same mutex, and would
              // then deadlock. A refused effect leaves no job, and its on_done(false) runs before
              // queue_effect returns.
              std::unique_lock lock(mutex);
              if (refuse) {
                logs.emplace_back("skip", "queue full");
                lock.unlock();
                return on_done(false);
              }
              jobs.push_back({std::move(rule), std::move(who), test, std::move(on_done), std::move(on_fire)});
            },
        .recently_damaged = [this] { return damaged.load(); },
        .stop_count = [this] { return stops.load(); },
        .emit_window =
            [this](const std::string& payload) {
              std::lock_guard lock(mutex);
              window.push_back(payload);
            },
        .snapshot =
            [this] {
              std::lock_guard lock(mutex);
              return config;
            },
        .twitch_access =
            [this] {
              std::lock_guard lock(mutex);
              return access;
            },
        .store_auth =
            [this](const std::string& expected, const records::Auth& after) {
              std::lock_guard lock(mutex);
              // The new sign-in is taken only while the stored refresh token is still the one the
              // caller started from. With "r2" stored and "r1" expected, access stays as it is,
              // yet `stores` still goes up by one.
              if (access.auth.refresh == expected) access.auth = after;
              ++stores;
            },
        .helix = [this](const std::string&, records::Auth& auth, std::string_view method,
                        std::string_view path,
                        const std::optional<json::Value>& body) -> Result<json::Value> {
          std::lock_guard lock(mutex);
          // Recorded before an answer is looked for, so a call that fails for want of a script is
          // still listed.
          helix_calls.push_back({std::string(method), std::string(path), body});
          // Plays a token refresh in the middle of a call: both tokens of the caller's auth get
          // the same new text, even when the answer is a failure. `access` keeps the old ones
          // until store_auth is called.
          if (refresh_to) auth.access = auth.refresh = *refresh_to;
          // The hook may change the fixture's fields directly, but set() or snapshot() from it
          // would lock the mutex a second time.
          if (during_helix) during_helix();
          // Each call uses up one scripted answer, in order; with none left the call fails at once
          // rather than waiting.
          if (helix_answers.empty()) return fail("twitch.offline", {{"error", "nothing scripted"}});
          auto answer = std::move(helix_answers.front());
          helix_answers.pop_front();
          return answer;
        },
        .send_chat = [this](const std::string&, records::Auth&, std::string_view text) -> Result<bool> {
          // Outside the lock: a test may hold the post here while it looks at what waits.
          if (hold_chat) hold_chat();
          std::lock_guard lock(mutex);
          // The text is kept even when chat_result is a failure, so chats lists attempts, not only
          // successes.
          chats.emplace_back(text);
          return chat_result;
        },
    });
    roulette->set_page_sink(sink);
  }
  // The callbacks hold a bare `this`, so the fixture lets go of the roulette while the fields they
  // use are still alive. A test that keeps its own shared_ptr past this point would undo that.
  ~Fixture() { roulette.reset(); }

  // `change` runs under the lock, so it should touch only the config it is given.
  void set(const std::function<void(records::Config&)>& change) {
    std::lock_guard lock(mutex);
    change(config);
  }
  std::string start(const std::string& who = "Дима", std::uint32_t pre_delay_ms = 0, bool test = false) {
    // snapshot() has released the lock by the time start_roulette runs, so the services can take
    // it during the start.
    return roulette->start_roulette(snapshot(), who, pre_delay_ms, test);
  }
  records::Config snapshot() {
    std::lock_guard lock(mutex);
    return config;
  }
  std::vector<std::string> log_texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [kind, text] : logs) out.push_back(text);
    return out;
  }
  std::size_t job_count() {
    std::lock_guard lock(mutex);
    return jobs.size();
  }
  Job job(std::size_t i) {
    std::lock_guard lock(mutex);
    // A copy, since a later push_back may move the stored jobs. An index with no job yet throws
    // std::out_of_range, so wait on job_count() first.
    return jobs.at(i);
  }
  std::vector<std::string> window_events() {
    std::lock_guard lock(mutex);
    return window;
  }
  // The spin of `name` was lost: the log line ("roulette.lost" as an error, or "roulette.stopped" as
  // news after a stop), its cooldown back, a fresh "options" to the page after `pages_before` events,
  // and "done" to the window; no effect queued.
  void expect_lost(const std::string& name, std::size_t pages_before, bool stopped = false) {
    const std::pair<std::string, std::string> line{
        stopped ? "info" : "error",
        i18n::tr(stopped ? "roulette.stopped" : "roulette.lost", {{"name", name}})};
    // The line, the page's event and the window's come one after another on the spin's thread:
    // wait for all three before looking at them.
    ASSERT_TRUE(eventually([&] {
      bool logged = false;
      {
        // The inner scope ends the lock before last_window_event(), which takes the same mutex.
        std::lock_guard lock(mutex);
        logged = std::ranges::find(logs, line) != logs.end();
      }
      // The page must have gained an event: with pages_before at 3, a fourth is needed. The count
      // is passed in because an earlier "options" would otherwise satisfy the check.
      return logged && sink->kinds().size() > pages_before && last_window_event() == "done";
    }));
    EXPECT_EQ(job_count(), 0u);
    EXPECT_EQ(json::json_value_to_string(roulette->roulette_cooldowns()), "{}");
    const auto kinds = sink->kinds();
    // Stops here when the list is too short, so that back() is never called on an empty vector.
    ASSERT_GT(kinds.size(), pages_before);
    EXPECT_EQ(kinds.back(), "options");
    const auto events = window_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(parse_value(events.back()).find("ev")->as_string(), "done");
  }
  // Empty when there is no event yet or its "ev" is missing or not a string, so it can be polled
  // before anything has arrived.
  std::string last_window_event() {
    const auto events = window_events();
    if (events.empty()) return {};
    const auto value = parse_value(events.back());
    const auto* ev = value.find("ev");
    return ev && ev->is_string() ? ev->as_string() : std::string();
  }
  // Bad JSON is reported as a test failure and gives a default value, so the caller carries on.
  static json::Value parse_value(std::string_view text) {
    auto value = json::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
  }
  std::vector<std::string> chat_lines() {
    std::lock_guard lock(mutex);
    return chats;
  }
  // Waits in real time (bounded) for `done` to hold.
  template <class F>
  bool eventually(F done) {
    // A thousand sleeps of 5 ms give at least five seconds before giving up. The check after the
    // loop catches a condition that came true during the last sleep.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  platform::fake::FakeClock clock;
  std::mutex mutex;
  records::Config config;
  std::vector<std::pair<std::string, std::string>> logs;
  std::vector<Job> jobs;
  std::vector<std::string> window;
  bool refuse = false;
  std::atomic<bool> damaged{false};
  // "Stop everything" presses so far.
  std::atomic<std::uint64_t> stops{0};
  TwitchAccess access;
  std::deque<Result<json::Value>> helix_answers;
  std::vector<HelixCall> helix_calls;
  std::optional<std::string> refresh_to;
  // Runs inside a Helix call, with the fixture's lock held.
  std::function<void()> during_helix;
  // Runs in every chat post before it is recorded, without the fixture's lock.
  std::function<void()> hold_chat;
  // Calls to store_auth, counting those that left `access` unchanged.
  int stores = 0;
  std::vector<std::string> chats;
  Result<bool> chat_result = true;
  // Made before the constructor's body runs, which hands it to the roulette.
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Roulette> roulette;
};

inline json::Value parse(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

}  // namespace zt::roulette::testing
