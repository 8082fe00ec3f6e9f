/*
 * Calls commands through the real table the way a page does, with a name and a payload, and
 * compares the whole answer. Since answers are compared as text, the order of JSON keys is part of
 * what these tests fix. TableFixture supplies the State, the shared settings and a `run` that
 * turns a reply into a return value; RoadFixture adds an effects engine and a donation road, and
 * VoiceFixture a speech queue. Tests that need a raw body or a pumped main thread dispatch the
 * call themselves.
 */
#include "app/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/control.hpp"
#include "app/donation_road.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/tray_menu.hpp"
#include "app/twitch_login.hpp"
#include "app/twitch_roads.hpp"
#include "app/voice_road.hpp"
#include "codec/json/writer.hpp"
#include "fakes/steam_tree.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/pc/fake_pc.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/keyring/twitch_records.hpp"
#include "zav/settings/settings_file.hpp"

namespace zt::app::commands {
namespace {

// Parts that a test does not set stay null in the context, so the same fixture also shows how
// commands answer without them.
struct TableFixture : testing::AppFixture {
  TableFixture() {
    context.state = &state;
    context.shared_settings = shared.get();
    context.links = MakerLinks{"zav.example", "https://t.me/zav_example"};
    // Nothing is opened for real: the address is recorded and success reported, so `opened` lists
    // exactly what got past the link checks.
    context.shell_open = [this](const std::string& address) {
      opened.push_back(address);
      return true;
    };
  }
  // Runs before any member is destroyed, so the watchers stop while the mutex and the event list
  // their callback uses still exist.
  ~TableFixture() { shared->stop_watchers(); }

  // Kept out of the constructor so that a test can first see the commands fail unstarted. It
  // returns void because the ASSERT macros leave a function with a plain return.
  void start_language() {
    ASSERT_TRUE(shared->lang_watcher_start({zav::settings_path(fake.folders.maker_dir()), {}, {}}));
    ASSERT_TRUE(fake.clock.await_waiting(1));
  }

  // Dispatches one call and blocks until its reply arrives, which lets synchronous and
  // asynchronous commands be tested alike. The expectations are EXPECT and not ASSERT because this
  // function returns a value.
  Answer run(std::string command, std::string payload) {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call call{"main", command, std::move(payload)};
    Reply reply(command, [&](Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(table.dispatch(context, pools, call, reply)) << command;
    // A late answer is reported after 5 s, but get() below still waits for it. The reply's
    // callback refers to the local promise, so returning earlier would leave it with a dangling
    // reference.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready) << command;
    return future.get();
  }

  // Declared ahead of `shared`, whose callback locks the mutex and appends to the list: members
  // are destroyed in reverse order, so both outlive it.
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
  // Declared last and so destroyed first, ahead of the table and the context that a handler on a
  // worker is given by reference.
  TaskPools pools;
};

TEST(CommandTable, LangSetAnswersFromItsTask) {
  TableFixture f;
  // "ru" is not the problem here: the call fails because the language part has not been started.
  EXPECT_EQ(f.run("lang_set", R"({"lang":"ru"})"), Answer(std::unexpected("i18n not started")));
  f.start_language();
  EXPECT_EQ(f.run("lang_set", R"({"lang":"de"})"), Answer(std::unexpected("unknown language: de")));
  EXPECT_EQ(
      f.run("lang_set", "{}"),
      Answer(std::unexpected("invalid args `lang` for command `lang_set`: command lang_set missing required "
                             "key lang")));
  {
    // The lock lives in its own block because the next successful lang_set sends an event, and its
    // callback takes this same mutex. Held any longer, it would make that call wait for ever.
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.events.empty());
  }
  // The region is dropped, so "en-US" is answered as "en". The "uk" is the system language given
  // to SharedSettings in the fixture.
  EXPECT_EQ(f.run("lang_set", R"({"lang":"en-US"})"), Answer(R"({"lang":"en","asked":true,"system":"uk"})"));
  // The payload is not even an object, which does not matter to a command that reads no argument.
  EXPECT_EQ(f.run("lang_state", "[]"), Answer(R"({"lang":"en","asked":true,"system":"uk"})"));
  std::lock_guard lock(f.mutex);
  // Four lang_set calls were made and only the last succeeded, so there is one event; reading the
  // state sends none.
  EXPECT_EQ(f.events, std::vector<std::string>{R"(lang {"lang":"en","asked":true,"system":"uk"})"});
}

TEST(CommandTable, ThemeAndLinkCommandsAnswerTheirBodiesFailures) {
  TableFixture f;
  // The fixture never starts the theme part, so a well-formed call gets as far as theme_set and
  // fails there. The number in the next call is refused earlier, while its argument is read.
  EXPECT_EQ(f.run("theme_set", R"({"theme":"night"})"), Answer(std::unexpected("theme not started")));
  EXPECT_EQ(f.run("theme_set", R"({"theme":5})"),
            Answer(std::unexpected("invalid args `theme` for command `theme_set`: invalid type: integer `5`, "
                                   "expected a string")));
  auto state = f.run("theme_state", "{}");
  ASSERT_TRUE(state);
  // Only the start of the answer is compared; the rest of the object is left open.
  EXPECT_TRUE(state->starts_with(R"({"theme":"studio")")) << *state;

  EXPECT_EQ(f.run("open_link", R"({"url":"https://zav.example/help"})"), Answer("null"));
  // The host is not the maker's, so the call fails before the shell is asked: `opened` keeps the
  // one earlier address.
  auto refused = f.run("open_link", R"({"url":"https://elsewhere.example/"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), i18n::tr("window.bad_link"));
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://zav.example/help"});
}

// The table over a running effects engine (on the fake PC) and a donation road that never connects.
struct RoadFixture : TableFixture {
  // The engine and the road already exist when this body runs, because member initialisers come
  // first; only then is the desktop described and the context filled.
  RoadFixture() {
    // A desktop with nothing in front and no monitor that answers.
    pc.windows.set_foreground(std::optional<platform::WindowId>());
    pc.monitors.set_monitors({});
    hook_engine();
    context.effects = engine.get();
    context.donations = road.get();
  }
  void hook_engine() {
    // The hook captures the fixture and looks the engine up when it is called, so it must not be
    // called once the engine has been reset.
    state.hooks.stop_all_effects = [this] { effects::stop_all_effects(*engine); };
  }

  // The engine on the real clock: a stop ends its waits only on a clock that runs.
  platform::SystemClock clock;
  // Takes the clock above it and lends its bundle to the engine below it, so these three members
  // have to stay in this order.
  platform::fake::FakePc pc{clock};
  std::unique_ptr<effects::EffectsEngine> engine = effects::spawn_effects_worker(
      clock, pc.bundle(),
      {.log = [this](std::string_view kind, const std::string& text) { log_line(state, kind, text); },
       .dim = {},
       .media = {}});
  ai::AiState ai{"/nonexistent"};
  http::HttpClients clients;
  // Built on references to the State, the engine, `ai` and `clients`, so it comes after them. Both
  // addresses use port 9 on the local machine, which keeps the tests off the network.
  std::unique_ptr<DonationRoad> road = std::make_unique<DonationRoad>(
      state, *engine, ai, clients,
      DonationRoadOptions{
          .feed = {"localhost", 9, ""},
          .session = {},
          .backoff = {.second = std::chrono::milliseconds(5), .long_attempt = std::chrono::seconds(60)},
          .maker_service_url = "https://127.0.0.1:9",
          .maker_token = {},
          .clock = &clock,
          .start_roulette = {}});
  // The road and the engine go before the State the fixture holds.
  ~RoadFixture() {
    // The road goes first because it was built on a reference to the engine.
    road.reset();
    engine.reset();
  }
};

TEST(CommandTable, EffectsCommandsStopCountAndListWhatTheSystemHas) {
  RoadFixture f;
  // No payload argument: whatever the payload is, the command runs.
  for (std::string payload : {"{}", "[1,2]", "\"x\""})
    EXPECT_EQ(f.run("kill", payload), Answer("null")) << payload;
  // Besides stopping the effects, kill leaves the pause in the saved settings.
  EXPECT_EQ(f.saved_paused(), true);
  EXPECT_EQ(f.run("counts", "null"), Answer(R"({"actions":0,"voice":0})"));
  // The voice count comes from this hook: it was 0 while the hook was unset and becomes 3 once the
  // hook reports 3.
  f.state.hooks.tts_queue_length = [] { return std::uint64_t{3}; };
  EXPECT_EQ(f.run("counts", "{}"), Answer(R"({"actions":0,"voice":3})"));

  // One window for each outcome: the first is listed, the second is left out because it is not
  // visible, and the third because it belongs to Explorer, whose name is matched whatever its
  // case.
  f.pc.windows.set_windows({{.id = 1, .pid = 10, .exe = "game.exe", .title = "Game", .visible = true},
                            {.id = 2, .pid = 11, .exe = "hidden", .title = "Off", .visible = false},
                            {.id = 3, .pid = 12, .exe = "Explorer.EXE", .title = "Desk", .visible = true}});
  EXPECT_EQ(f.run("open_windows", "{}"), Answer(R"([{"exe":"game.exe","title":"Game"}])"));
  EXPECT_EQ(f.run("ddc_monitors", "{}"), Answer("0"));
  // Two monitors are present but only one answers, so the count is 1 and not 2.
  f.pc.monitors.set_monitors({{.ok = true, .minimum = 0, .current = 50, .maximum = 100}, {.ok = false}});
  EXPECT_EQ(f.run("ddc_monitors", "{}"), Answer("1"));
}

TEST(CommandTable, MediaCommandsNameTheFolderAndStoreARawUpload) {
  TableFixture f;
  const auto folder = f.state.config_dir / "media";
  EXPECT_EQ(f.run("media_path", "{}"), Answer(json::json_value_to_string(json::Value(folder.string()))));
  // Bytes spelled out as a JSON array are not an upload; the command wants a raw body.
  EXPECT_EQ(f.run("media_save", "{\"bytes\":[1,2]}"), std::unexpected(i18n::tr("media.not_received")));

  std::promise<Answer> answered;
  // `run` can only send text, so the raw body is dispatched by hand. The file's type travels
  // beside the bytes in the x-ext entry.
  Call call{"main", "media_save", platform::shell::RawBody{"GIF89a", {{"x-ext", "GIF"}}}};
  Reply reply("media_save", [&](Answer a) { answered.set_value(std::move(a)); });
  ASSERT_TRUE(f.table.dispatch(f.context, f.pools, call, reply));
  const Answer stored = answered.get_future().get();
  ASSERT_TRUE(stored) << stored.error();
  // The answer is a JSON string, so the quotes at both ends are cut off: "abc.gif" with its quotes
  // has 9 characters, and substr(1, 7) gives abc.gif.
  const std::string name = stored->substr(1, stored->size() - 2);
  // The extension was sent as "GIF", so this also shows that it is stored in lower case.
  EXPECT_TRUE(name.ends_with(".gif")) << name;
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / name));
}

TEST(CommandTable, DonationCommandsTakeTheirArgumentsAndAnswerTheirBodies) {
  RoadFixture f;
  // A key priced at 100 fires from the test form, 3 s later.
  f.set([](records::Config& c) {
    c.game = "";
    c.game_exe = "";
    records::AiAction jump;
    jump.id = "jump";
    jump.enabled = true;
    jump.amount_on = true;
    jump.min_amount = 100;
    jump.code = "Space";
    c.ai.custom = {jump};
  });
  // The amount equals min_amount, 100 against 100, so the price itself is enough to fire. The
  // empty text is accepted because the key is there.
  EXPECT_EQ(
      f.run("test_amount", R"({"amount":100,"text":""})"),
      Answer(json::json_value_to_string(json::Value(i18n::tr("donations.test_fired", {{"name", "jump"}})))));
  // A number in quotes is not converted, even when its digits would parse.
  EXPECT_EQ(f.run("test_amount", R"({"amount":"100","text":""})"),
            Answer(std::unexpected("invalid args `amount` for command `test_amount`: invalid type: string "
                                   "\"100\", expected f64")));
  // A missing `text` is an error although an empty one is allowed.
  EXPECT_EQ(
      f.run("test_amount", R"({"amount":5})"),
      Answer(std::unexpected("invalid args `text` for command `test_amount`: command test_amount missing "
                             "required key text")));

  EXPECT_EQ(f.run("game_data", R"({"id":"dota2"})"), Answer("null"));
  EXPECT_EQ(f.run("ai_probe", R"({"text":"jump"})"), Answer(std::unexpected(i18n::tr("ai.pick_game"))));

  // Without a token a reconnect only says so: on the chip, and in the feed what is missing. The
  // effects worker may still add its own line for the key above, so the feed's lines since the
  // reconnect are searched rather than its last one taken.
  const std::size_t lines_before = f.log_texts().size();
  EXPECT_EQ(f.run("reconnect", "{}"), Answer("null"));
  const auto statuses = f.emitted("status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), R"({"state":"idle","detail":""})");
  const auto lines = f.log_texts();
  // The search starts at the line count taken before the reconnect. The std::min keeps the start
  // inside the vector should the feed now be shorter than it was then.
  EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines_before, lines.size())),
                      lines.end(), i18n::tr("donations.no_token")),
            lines.end());
}

TEST(CommandTable, AFailingDonationConnectionIsToldInTheFeedOncePerFailure) {
  RoadFixture f;
  // With a token set the road really tries to connect; without one it would only report that the
  // token is missing.
  f.set([](records::Config& c) { c.token = "widget-token"; });
  const auto lost_lines = [&f] {
    std::size_t n = 0;
    // starts_with gives a bool, which adds 1 for a matching line and 0 for any other.
    for (const auto& text : f.log_texts()) n += text.starts_with("No connection to DonationAlerts: ");
    return n;
  };
  const auto retries = [&f] {
    std::size_t n = 0;
    for (const auto& status : f.emitted("status"))
      n += status.find(R"("state":"retry")") != std::string::npos;
    return n;
  };
  // Nothing listens on the discard port: every attempt fails at once, and the back-off is short.
  EXPECT_EQ(f.run("reconnect", "{}"), Answer("null"));
  // Polls for at most 2000 times 5 ms, about 10 s, and leaves the loop as soon as three retries
  // have been seen.
  for (int i = 0; i < 2000 && retries() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Several retries must have happened first, or the single line expected below would prove
  // nothing about repeats.
  ASSERT_GE(retries(), 3u) << "the connection never retried";
  EXPECT_EQ(lost_lines(), 1u) << "one line for the failure, not one per retry";
  for (const auto& text : f.log_texts()) EXPECT_NE(text, i18n::tr("donations.no_token"));

  // A reconnect that fails again is a new failure, told again.
  EXPECT_EQ(f.run("reconnect", "{}"), Answer("null"));
  // The count covers every status emitted since the test began, so the loop waits for two more
  // than there are now, not for a total of two.
  const std::size_t before = retries();
  for (int i = 0; i < 2000 && retries() < before + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The total over both reconnects: one line from the first failure and one from the second.
  EXPECT_EQ(lost_lines(), 2u);
}

// The voice controls on the fixture's State, with a queue nobody plays.
struct VoiceFixture : TableFixture {
  // The State, the hooks and the context all receive the fixture's own queue and controls, so
  // whichever way a mute comes in, it acts on the same queue.
  VoiceFixture() {
    state.tts = &queue;
    hook_voice(state, voice);
    context.voice = &voice;
  }
  // Counts feed lines equal to the whole text, so a line naming another caller does not match.
  std::size_t lines(const std::string& text) const {
    auto all = log_texts();
    return static_cast<std::size_t>(std::ranges::count(all, text));
  }

  // Declared before `voice`, whose controls are built from it.
  voice::TtsQueue queue{
      fake.clock, fake.root.path() / "tts",
      [this](std::string_view kind, std::string text) { log_line(state, kind, std::move(text)); },
      [] { return std::string("tok"); }};
  voice::VoiceControls voice = voice_controls(state, queue);
};

TEST(CommandTable, EveryMuteCallerSavesOnceSendsTheSettingsAndSaysWhoAsked) {
  VoiceFixture f;
  // `by` is the name the feed line shows in brackets, and `set` performs the change the way that
  // caller does.
  struct Caller {
    std::string by;
    std::function<void(bool)> set;
  };
  // The panel and the assistant pass the value they want. The tray entry and the hotkey ignore it,
  // because they switch to the opposite of the current value; they fit the loop only because each
  // round starts unmuted and sets true, then false.
  const Caller callers[] = {
      {"panel",
       [&](bool muted) { f.run("set_voice_muted", muted ? R"({"muted":true})" : R"({"muted":false})"); }},
      {"tray menu", [&](bool) { on_tray_menu(f.state, tray_entry::voice); }},
      {"hotkey", [&](bool) { on_hotkey(f.state, HotkeyAction::voice, platform::shell::KeyState::pressed); }},
      {"ZAV Assistant",
       [&](bool muted) { call_hook(f.state.hooks.apply_voice_mute, muted, "ZAV Assistant"); }},
  };
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.by);
    const std::size_t events = f.emitted("config").size();
    records::Config settings;
    // A line is left waiting so that the empty queue after the mute shows that muting also drops
    // what had not been spoken.
    voice::tts_enqueue(f.queue, settings, "waiting", "aidar", "line", nullptr);
    caller.set(true);
    // Counted from this round's starting number: one settings event for the mute here, and one
    // more for the unmute below.
    EXPECT_EQ(f.emitted("config").size(), events + 1);
    EXPECT_NE(f.saved_text().value_or("").find(R"("muted": true)"), std::string::npos);
    EXPECT_EQ(f.lines("Voice off (" + caller.by + ")"), 1u);
    EXPECT_EQ(voice::tts_queue_len(f.queue), 0u);
    caller.set(false);
    EXPECT_EQ(f.emitted("config").size(), events + 2);
    EXPECT_EQ(f.lines("Voice on (" + caller.by + ")"), 1u);
  }
  // The same value twice does nothing.
  f.run("set_voice_muted", R"({"muted":false})");
  // Four callers with two changes each make 8 events; the repeated false adds none.
  EXPECT_EQ(f.emitted("config").size(), 8u);
  EXPECT_EQ(f.run("set_voice_muted", R"({"muted":"yes"})").has_value(), false);
}

TEST(CommandTable, VoiceCommandsReachTheQueue) {
  VoiceFixture f;
  f.run("set_voice_muted", R"({"muted":true})");
  // The test is spoken even while muted, and counted while it waits.
  EXPECT_EQ(f.run("tts_test", R"({"text":"one two","speaker":"baya"})"), Answer("null"));
  EXPECT_EQ(f.run("counts", "{}"), Answer(R"({"actions":0,"voice":1})"));
  // A skip shows as a step of exactly one in this counter. It leaves the waiting line in the
  // queue, so the length stays 1 until tts_clear brings it to 0.
  const std::uint64_t generation = f.queue.skip_generation.load();
  EXPECT_EQ(f.run("tts_skip", "{}"), Answer("null"));
  EXPECT_EQ(f.queue.skip_generation.load(), generation + 1);
  EXPECT_EQ(voice::tts_queue_len(f.queue), 1u);
  EXPECT_EQ(f.run("tts_clear", "{}"), Answer("null"));
  EXPECT_EQ(voice::tts_queue_len(f.queue), 0u);
  EXPECT_FALSE(f.run("tts_test", R"({"speaker":"baya"})").has_value());

  EXPECT_EQ(f.run("learn_reward", R"({"id":"t-main"})"), Answer("null"));
  EXPECT_EQ(f.state.learning_command.peek(), "t-main");
  // An empty id is a valid call that ends the learning: afterwards nothing is stored, not an empty
  // string.
  EXPECT_EQ(f.run("learn_reward", R"({"id":""})"), Answer("null"));
  EXPECT_FALSE(f.state.learning_command.peek());
}

TEST(TwitchLoginCommand, TheCodeIsAnsweredItsPageOpenedAndTheApprovalStored) {
  using namespace std::chrono_literals;
  TableFixture f;
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch(certificates);
  twitch.sign_in_after(2, {"user:write:chat"});
  platform::SystemClock clock;
  keyring::Keyring keyring(f.fake.root.path() / "zav", f.fake.clock, f.fake.sealer);
  TwitchContext context{
      .api = {.client = std::make_shared<const http::Client>(http::ClientSettings{
                  .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
              .id_url = twitch.id_url(),
              .helix_url = twitch.helix_url(),
              .clock = &clock,
              .poll = {.second = 20ms, .step = 2ms}},
      .keyring = &keyring,
      .built_in_client_id = "builtinid"};
  // Held by pointer because the test replaces it twice, each time to start again with no sign-in
  // under way.
  auto sign_ins = std::make_unique<TwitchSignIns>(f.state, context);
  f.context.twitch_sign_ins = sign_ins.get();
  // The spaces around the id are deliberate. The request must contain "client_id=mine&", where the
  // & straight after the name proves the trailing spaces are gone, and it also shows that the
  // user's id wins over the built-in one.
  f.set([](records::Config& c) { c.tts.client_id = "  mine "; });

  EXPECT_EQ(
      f.run("twitch_login", "{}"),
      Answer(R"({"user_code":"ABCD-EFGH","verification_uri":"https://www.twitch.tv/activate?public=true",)"
             R"("device_code":"device-code-1","interval":1,"expires_in":1800})"));
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://www.twitch.tv/activate?public=true"});
  EXPECT_EQ(f.state.twitch_login_attempt.load(), 1u);
  EXPECT_NE(twitch.server().requests_to("POST", "/oauth2/device").front().body.find("client_id=mine&"),
            std::string::npos);
  // The answer with the code comes back before the approval does, so the stored result is awaited
  // separately, for up to 1000 times 5 ms, or 5 s.
  for (int i = 0; i < 1000 && !f.settings.snapshot().twitch_auth.shared; ++i)
    std::this_thread::sleep_for(5ms);
  sign_ins.reset();  // joins the completion
  EXPECT_EQ(f.emitted("twitch-auth"), std::vector<std::string>{R"("streamer")"});
  auto stored = keyring::twitch_token_load(keyring, "mine", "4711");
  // Two checks in one: the load itself succeeded, and it found a record.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->access, "access-1");

  // The program's end cuts a sign-in still waiting for its approval, and none starts after it.
  twitch.sign_in_after(1000000, {"user:write:chat"});
  std::stop_source end;
  f.context.twitch_sign_ins = nullptr;
  sign_ins = std::make_unique<TwitchSignIns>(f.state, context, end.get_token());
  f.context.twitch_sign_ins = sign_ins.get();
  // Requests from the first sign-in are already in the server's list, so the loop below waits for
  // the number to grow. Only then is the second sign-in known to be polling when the stop is
  // requested.
  const std::size_t polls = twitch.server().requests_to("POST", "/oauth2/token").size();
  ASSERT_TRUE(f.run("twitch_login", "{}"));
  for (int i = 0; i < 6000 && twitch.server().requests_to("POST", "/oauth2/token").size() == polls; ++i)
    std::this_thread::sleep_for(5ms);
  end.request_stop();
  const auto ending = std::chrono::steady_clock::now();
  sign_ins->join();
  // The approval is a million polls away, so join can return within 5 s only because the stop cut
  // the waiting short.
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);
  EXPECT_FALSE(f.run("twitch_login", "{}"));
  // Still the single event of the first sign-in: the one that was cut off announces nothing.
  EXPECT_EQ(f.emitted("twitch-auth"), std::vector<std::string>{R"("streamer")"});

  // A page that is not Twitch's is not opened; a refusal is the call's error.
  const std::size_t opened = f.opened.size();
  // Cleared first because the assignment below destroys the old object, and the context must not
  // keep pointing at it.
  f.context.twitch_sign_ins = nullptr;
  sign_ins = std::make_unique<TwitchSignIns>(f.state, context);
  f.context.twitch_sign_ins = sign_ins.get();
  twitch.server().answer("POST", "/oauth2/device", 200,
                         R"({"user_code":"X","verification_uri":"https://evil.example/"})");
  // The call still succeeds and gives its answer; just the opening of the foreign page is left
  // out, which the unchanged size of `opened` shows at the end.
  ASSERT_TRUE(f.run("twitch_login", "{}"));
  twitch.server().answer("POST", "/oauth2/device", 400, R"({"status":400,"message":"invalid client"})");
  EXPECT_EQ(f.run("twitch_login", "{}"), Answer(std::unexpected("Twitch: invalid client")));
  EXPECT_EQ(f.opened.size(), opened);
  sign_ins.reset();
}

TEST(CommandTable, SteamCommandsAskTheSteamFolder) {
  fakes::SteamTree tree;
  TableFixture f;
  tree.install_app(tree.root(), 570, "Dota 2", "dota 2 beta");
  // The answer is the request with the missing ids removed: order and repeats are kept, so 570
  // appears twice and 12345 not at all.
  EXPECT_EQ(f.run("installed_steam", R"({"ids":[570,12345,570]})"), Answer("[570,570]"));
  EXPECT_EQ(f.run("installed_steam", R"({"ids":[]})"), Answer("[]"));
  const Answer refused = f.run("installed_steam", R"({"ids":"570"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("invalid args `ids` for command `installed_steam`: "))
      << refused.error();

  const std::filesystem::path keys =
      std::filesystem::path("570") / "remote" / "cfg" / "dotakeys_personal.lst";
  // The account times, 2000 and 1000, differ from the times of the key files, 900 and 100. The
  // played_at values below are 900 and 100, so they come from the files.
  tree.add_account(111, 2000);
  tree.add_account(222, 1000);
  tree.write_account_file(111, keys, R"("KeyBindings" { "Keys" { "Newest" { "Key" "q" } } })", 900);
  const auto chosen = tree.write_account_file(
      222, keys, R"("KeyBindings" { "Keys" { "Chosen" { "Key" "F1" "Modifier" "ALT" } } })", 100);
  EXPECT_EQ(f.run("steam_accounts", R"({"game":"CS2"})"), Answer("[]"));
  EXPECT_EQ(
      f.run("steam_accounts", R"({"game":"dota2"})"),
      Answer(
          R"([{"id":111,"name":"Steam 111","played_at":900},{"id":222,"name":"Steam 222","played_at":100}])"));

  // Account 111 has the newer file, so getting the "Chosen" binding shows that the configured
  // account goes before the newest one.
  f.set([](records::Config& c) { c.ai.steam_account = 222; });
  EXPECT_EQ(f.run("read_binds", R"({"game":"dota2"})"),
            Answer(R"({"found":true,"path":")" + chosen.string() +
                   R"(","note":"","binds":{"Chosen":{"code":"F1","mods":["alt"]}}})"));
  // An unsupported game is not an error: the call succeeds with found set to false and the reason
  // in `note`.
  EXPECT_EQ(
      f.run("read_binds", R"({"game":"fortnite"})"),
      Answer(R"({"found":false,"path":"","note":")" + i18n::tr("binds.unsupported") + R"(","binds":{}})"));
}

TEST(CommandTable, ProgramCommandsListPickAndRefuseTheElevatedRestart) {
  fakes::SteamTree tree;
  TableFixture f;
  const auto apps = tree.home() / "apps";
  // Together with the two variables set below, this makes the temporary folder the place that is
  // searched, so programs installed on the test machine do not appear. The variables belong to the
  // whole process and are removed right after the call.
  fakes::SteamTree::write(apps / "applications" / "notes.desktop",
                          "[Desktop Entry]\nType=Application\nName=Notes\n");
  ::setenv("XDG_DATA_DIRS", apps.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tree.home() / "nothing").c_str(), 1);
  EXPECT_EQ(f.run("installed_apps", "{}"),
            Answer(R"([{"name":"Notes","path":")" + (apps / "applications" / "notes.desktop").string() +
                   R"(","source":"start"}])"));
  ::unsetenv("XDG_DATA_DIRS");
  ::unsetenv("XDG_DATA_HOME");

  // No elevation on this desktop: the failure text, and the program runs on.
  EXPECT_EQ(f.run("relaunch_admin", "{}"), Answer(std::unexpected(i18n::tr("effects.no_elevation"))));
  EXPECT_EQ(f.run("get_state", "{}").has_value(), true);

  // Without a dialog nothing is chosen; with one, its answer, and the calling window owns it.
  EXPECT_EQ(f.run("pick_program", "{}"), Answer("null"));
  platform::fake_shell::FakeFileDialog dialog;
  platform::fake_shell::FakeShellUi ui;
  f.context.file_dialog = &dialog;
  f.context.shell_ui = &ui;
  // `run` does not fit here: the dialog is posted to the main thread, and the test has to play
  // that thread between the dispatch and the wait for the answer.
  auto pick = [&](std::optional<std::string> chosen) {
    dialog.answer_next(std::move(chosen));
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call call{"main", "pick_program", std::string("{}")};
    Reply reply("pick_program", [&](Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(f.table.dispatch(f.context, f.pools, call, reply));
    // Waits up to 500 times 2 ms, or 1 s, for the dialog to be posted, since running the queue too
    // early would find it empty.
    for (int i = 0; i < 500 && ui.pending() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ui.run_posted();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  };
  EXPECT_EQ(pick("/home/me/My Tool.desktop"), Answer(R"("/home/me/My Tool.desktop")"));
  EXPECT_EQ(pick(std::nullopt), Answer("null"));
  // Only the two calls made with a dialog are counted; the first call of the command had none to
  // ask.
  ASSERT_EQ(dialog.requests().size(), 2U);
  EXPECT_EQ(dialog.requests()[0].parent, "main");
  EXPECT_EQ(dialog.requests()[0].filters.at(0).name, "Programs and scripts");
}

TEST(CommandTable, TtsInfoListsTheOutputsAndTheChannelPointsRight) {
  TableFixture f;
  EXPECT_EQ(f.run("tts_info", "{}"), Answer(R"({"devices":[],"twitch_login":"","twitch_points":false})"));
  platform::fake::FakeAudio audio(f.fake.clock);
  audio.set_devices({"Tiller Test", "Наушники"});
  f.context.audio = &audio;
  struct Case {
    const char* name;
    std::string access;
    std::vector<std::string> scopes;
    bool points;
  };
  // The three ways the right can turn out: granted with a token and both scopes, refused when the
  // token is empty despite the scopes, and refused when the manage scope is missing.
  const Case cases[] = {
      {"both scopes", "token", {"chat:read", "channel:read:redemptions", "channel:manage:redemptions"}, true},
      {"both scopes, empty token", "", {"channel:read:redemptions", "channel:manage:redemptions"}, false},
      {"only the read scope", "token", {"channel:read:redemptions"}, false},
  };
  for (const Case& c : cases) {
    f.set([&c](records::Config& config) {
      config.twitch_auth.access = c.access;
      config.twitch_auth.login = "streamer";
      config.twitch_auth.scopes = c.scopes;
    });
    EXPECT_EQ(
        f.run("tts_info", "{}"),
        Answer(std::string(
                   R"({"devices":["Tiller Test","Наушники"],"twitch_login":"streamer","twitch_points":)") +
               (c.points ? "true" : "false") + "}"))
        << c.name;
  }
  // The sound facility is still there but has no outputs, which gives the same empty list as
  // having no facility at all.
  audio.set_devices({});
  f.set([](records::Config& config) { config.twitch_auth = {}; });
  EXPECT_EQ(f.run("tts_info", "{}"), Answer(R"({"devices":[],"twitch_login":"","twitch_points":false})"));
}

TEST(CommandTable, TwitchInfoRepliesKeepTheirOrderAndTestEventsRunThroughTheHandler) {
  TableFixture f;
  f.set([](records::Config& c) {
    c.twitch_auth = {.access = "secret-token",
                     .refresh = "secret-refresh",
                     .broadcaster_id = "42",
                     .login = "streamer",
                     .scopes = {"bits:read", "channel:read:redemptions", "channel:manage:redemptions"},
                     .shared = false};
    // One above the 25 viewers of the test raid, so the event is handled and turned down by the
    // minimum.
    c.twitch_events.raid_min_viewers = 26;
  });
  set_points_status(f.state, "login", "a Twitch sign-in is needed");
  EXPECT_EQ(
      f.run("points_info", "{}"),
      Answer(
          R"({"status":{"state":"login","detail":"a Twitch sign-in is needed"},"login":"streamer","ok":true})"));
  // Each flag follows from the scopes set above: bits:read gives bits_ok, both redemption scopes
  // give points_ok, and no scope for subscriptions leaves subs_ok false. The tokens do not appear
  // in the answer.
  EXPECT_EQ(
      f.run("twitch_events_info", "{}"),
      Answer(R"({"login":"streamer","bits_ok":true,"subs_ok":false,"points_ok":true,"expired":false})"));

  const twitch_events::TwitchEventServices services = twitch_event_services(f.state, nullptr, nullptr);
  f.context.twitch_events = &services;
  // The answer says only that the event was handed over. What became of it is told in the feed,
  // here that 25 is below 26.
  EXPECT_EQ(f.run("twitch_events_test", R"({"kind":"raid"})"), Answer(R"("Event sent")"));
  EXPECT_EQ(f.log_texts().back(), "Raid from test: 25 viewers, below the minimum");
  EXPECT_EQ(f.run("twitch_events_test", R"({"kind":"cheer"})"),
            Answer(std::unexpected("unknown event kind")));
}

TEST(CommandTable, AiGamesGivesTheListAndTheLiveGameAndAsksForAnEmptyList) {
  RoadFixture f;
  int syncs = 0;
  f.state.hooks.request_games_sync = [&syncs] { ++syncs; };
  EXPECT_EQ(f.run("ai_games", "{}"), Answer(R"({"games":[],"context":null})"));
  EXPECT_EQ(syncs, 1);
  // Why the list could not be had, while it is not there.
  f.ai.set_games_problem("host name not found");
  // The reason is given only while the list is empty; the answers after set_games_list no longer
  // carry it.
  EXPECT_EQ(f.run("ai_games", "{}"),
            Answer(R"({"games":[],"context":null,"problem":"host name not found"})"));

  f.ai.set_games_list({{"dota2", "Dota 2", {"dota2.exe"}, 3}});
  const auto now = std::chrono::steady_clock::now();
  f.ai.set_gsi_context("dota2", "npc_dota_hero_axe", now);
  EXPECT_EQ(f.run("ai_games", "{}"),
            Answer(R"({"games":[{"id":"dota2","name":"Dota 2","exe":["dota2.exe"],"version":3}],)"
                   R"("context":{"game":"dota2","hero":"npc_dota_hero_axe"}})"));
  // The same game and hero, last heard of 121 s ago, no longer count as live, so the context is
  // null again while the list stays.
  f.ai.set_gsi_context("dota2", "npc_dota_hero_axe", now - std::chrono::seconds(121));
  EXPECT_EQ(
      f.run("ai_games", "{}"),
      Answer(R"({"games":[{"id":"dota2","name":"Dota 2","exe":["dota2.exe"],"version":3}],"context":null})"));
  // Four calls in all: the two made with an empty list each asked for a download, the two made
  // with a list did not.
  EXPECT_EQ(syncs, 2);  // a list is there: nothing to download
}

}  // namespace
}  // namespace zt::app::commands
