// The channel-points intake on loopback fakes, for the intake's tests: Twitch's Helix on the fake
// Twitch server (channel points served, a signed-in streamer "42" with both redemption scopes), the
// settings in a temporary folder, and every outward call (feed, status, queue, song requests,
// Twitch events) recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "embedded/app_catalogue.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "points/points_app.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points::testing {

using namespace std::chrono_literals;

// One call of queue_effect as the fake took it. Nothing here runs on_done, so a test calls it
// itself to report the effect as fired (true) or lost (false).
struct QueuedJob {
  records::Rule rule;
  std::string who;
  std::function<void(bool)> on_done;
};

// An enabled action with points switched on, bound to the given reward id. The title is the same
// for each action made here, so tests tell them apart by id, reward or key code.
inline records::AiAction points_action(std::string id, std::string reward_id, std::string code = "KeyJ") {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = true;
  a.points_on = true;
  a.reward.id = std::move(reward_id);
  a.reward.title = "Jump";
  a.code = std::move(code);
  return a;
}

// The members build on one another in the order they are declared: the certificates feed the fake
// server, whose URLs feed the API client, which feeds the context, so moving a declaration can
// hand over something not built yet. The records further down are written by the service callbacks
// under `mutex`, and each write wakes `changed`.
class PointsFixture {
 public:
  // `fake_time`: the intake runs on a FakeClock (Helix still on real time).
  explicit PointsFixture(bool fake_time = false) : uses_fake_time(fake_time) {
    // The catalogues and the language are global, so they are reset and set to English for each
    // fixture; otherwise texts logged in one test would depend on the test before it.
    i18n::i18n_reset_for_tests();
    auto file = [](std::string_view name) { return embedded::find(embedded::app_catalogue(), name)->bytes; };
    const i18n::CatalogueTriple catalogue{file("ru.json"), file("uk.json"), file("en.json")};
    EXPECT_TRUE(i18n::register_catalogues(std::span(&catalogue, 1)));
    i18n::i18n_set_lang(i18n::Lang::en);
    twitch.serve_channel_points();
    twitch.accept("a1", "r1");
    sign_in({"channel:read:redemptions", "channel:manage:redemptions"});
    // Song requests by points start off here, so only what a test sets wants redemptions.
    change([](records::Config& c) { c.music.enabled = false; });
  }
  // The callbacks made in services() hold a bare `this`, so the intake has to end before the
  // members are destroyed.
  ~PointsFixture() { stop(); }

  // Replaces the whole sign-in. The refresh token and broadcaster id stay the same, so a test
  // varies just the scopes and the access token.
  void sign_in(std::vector<std::string> scopes, std::string access = "a1") {
    change([&](records::Config& c) {
      c.twitch_auth = {.access = std::move(access),
                       .refresh = "r1",
                       .broadcaster_id = "42",
                       .login = "streamer",
                       .scopes = std::move(scopes),
                       .shared = false};
    });
  }
  void change(const std::function<void(records::Config&)>& edit) {
    (void)settings.change([&](records::Config& c) {
      edit(c);
      return true;
    });
  }

  [[nodiscard]] platform::Clock& intake_clock() {
    // The cast gives both branches the common type Clock; the two clock classes have no other type
    // in common for the conditional to yield.
    return uses_fake_time ? static_cast<platform::Clock&>(fake_clock) : system_clock;
  }

  // The services over the fakes; a test may change them before start().
  [[nodiscard]] PointsServices services() {
    PointsServices s{.helix = helix, .clock = intake_clock(), .intake = intake, .flags = flags};
    s.log = [this](std::string_view kind, std::string text) {
      std::lock_guard lock(mutex);
      logs.emplace_back(std::string(kind), std::move(text));
      changed.notify_all();
    };
    // The history goes to `statuses` as "state|detail", while `status_now` keeps the bare state
    // that points_state hands back to the intake.
    s.set_points_status = [this](std::string_view state, std::string_view detail) {
      std::lock_guard lock(mutex);
      statuses.push_back(std::string(state) + "|" + std::string(detail));
      status_now = std::string(state);
      changed.notify_all();
    };
    s.points_state = [this] {
      std::lock_guard lock(mutex);
      return status_now;
    };
    s.chat_source_label = [this] {
      std::lock_guard lock(mutex);
      return relay_label;
    };
    // Read without the mutex, unlike the records, so a test sets events_wanted before start().
    s.event_actions_wanted = [this](const records::Config&) { return events_wanted; };
    s.subscribe_twitch_events = [this](const std::string& session_id, const std::string& broadcaster_id) {
      std::lock_guard lock(mutex);
      event_subscriptions.push_back(session_id + "|" + broadcaster_id);
      changed.notify_all();
    };
    s.handle_twitch_event = [this](std::string_view type, const json::Value& event) {
      std::lock_guard lock(mutex);
      twitch_events.emplace_back(std::string(type), event);
      changed.notify_all();
    };
    s.queue_effect = [this](const records::Config&, records::Rule rule, const std::string& who,
                            std::function<void(bool)> on_done) {
      std::lock_guard lock(mutex);
      queued.push_back(QueuedJob{std::move(rule), who, std::move(on_done)});
      changed.notify_all();
    };
    s.music_request_from_points = [this](const MusicRedemption& r) {
      std::lock_guard lock(mutex);
      music.push_back(r);
      changed.notify_all();
    };
    // The address and CA file are read at this moment; a test that wants its own event server sets
    // both fields before calling services().
    s.eventsub = {.url = eventsub_url, .extra_ca_file = eventsub_ca};
    return s;
  }

  PointsApp& start(PointsServices s) {
    app = std::make_shared<PointsApp>(std::move(s));
    return *app;
  }
  PointsApp& start() { return start(services()); }
  // Ends the intake's threads (the status updates included), so what they sent has arrived.
  // On the fake clock, time goes on meanwhile so that a loop waiting out its back-off notices.
  void stop() {
    // Does nothing when start() was never called. The app is kept afterwards, so a test's own
    // stop() is followed by a second one from the destructor.
    if (!app) return;
    if (!uses_fake_time) return app->stop();
    std::atomic<bool> stopped{false};
    std::thread ticking([&] {
      while (!stopped.load()) {
        // Each real millisecond or so moves the fake clock by 100 ms, so a back-off of 10 s passes
        // in about 100 rounds, a fraction of a real second.
        fake_clock.advance(100ms);
        std::this_thread::sleep_for(1ms);
      }
    });
    app->stop();
    // Set after app->stop() has returned, because the intake's threads may need the moving clock
    // right up to their end. The join then lets the thread go before its captured locals do.
    stopped.store(true);
    ticking.join();
  }

  // Waits (real time, at most 10 s) until `done` holds over the records.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    // `done` runs with `mutex` held, so it must read the fields directly; calling log_texts() or
    // queued_count() from it would lock the same mutex twice. The result is false when the limit
    // passes first.
    return changed.wait_for(lock, limit, done);
  }
  // Returns copies in the form "kind: text", so the caller can compare them while the intake goes
  // on logging.
  [[nodiscard]] std::vector<std::string> log_texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [kind, text] : logs) out.push_back(kind + ": " + text);
    return out;
  }
  [[nodiscard]] std::size_t queued_count() {
    std::lock_guard lock(mutex);
    return queued.size();
  }

  bool uses_fake_time;
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  platform::SystemClock system_clock;
  platform::fake::FakeClock fake_clock;
  twitch_auth::TwitchApi api{
      .client = std::make_shared<const http::Client>(http::ClientSettings{
          .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
      .id_url = twitch.id_url(),
      .helix_url = twitch.helix_url(),
      .clock = &system_clock,
      .poll = {}};
  platform::fake::TempDir folder;
  platform::fake::FakeSealer sealer;
  config::SettingsStore settings{records::Config{}, folder.path(), sealer};
  PointsContext helix{settings, api, nullptr, "builtinid"};
  RedemptionIntake intake = new_dedup_state(system_clock);
  PointsFlags flags;
  std::string eventsub_url = "wss://127.0.0.1:9/ws";
  std::string eventsub_ca;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> logs;
  std::vector<std::string> statuses;
  std::string status_now;
  std::optional<std::string> relay_label;
  bool events_wanted = false;
  std::vector<std::string> event_subscriptions;
  std::vector<std::pair<std::string, json::Value>> twitch_events;
  std::vector<QueuedJob> queued;
  std::vector<MusicRedemption> music;
  std::shared_ptr<PointsApp> app;
};

}  // namespace zt::points::testing
