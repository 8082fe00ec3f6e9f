/*
 * Tests the bridge's tools with the program's speech and key presses replaced by recorders. The
 * fixture registers the tools, then reads from the keyring the port and key the bridge left there,
 * and curl sends requests with them to the running bridge. Replies are compared as exact text, so
 * the order of their JSON keys counts as well. What a tool did, as against what it answered, is
 * read from the fixture's shared records, which the hooks and the fake queue fill. The last two
 * tests leave the fixture out, to see the tools without speech and a bridge that cannot start.
 */
#include "app/bridge_tools.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/start_task.hpp"
#include "app/testing/app_fixture.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"

namespace zt::app {
namespace {

// With an empty code the action has no key to press: the tools still list it, but running it
// answers "No such rule".
records::AiAction action(std::string id, std::string code, bool enabled = true) {
  records::AiAction a;
  a.id = std::move(id);
  a.enabled = enabled;
  a.code = std::move(code);
  return a;
}

// What the fake queue was handed for one accepted run, kept by value so that a test can look at it
// after the reply has come back.
struct Call {
  records::Rule rule;
  std::string who;
};

// The program's bridge on fakes: speech hooks and the effects queue record what they were asked.
struct BridgeTools : testing::AppFixture {
  // The hooks, the settings and the effects are in place before the tools are registered, so that
  // even the first request finds them. The keyring is read last, because its entry appears with
  // the registration.
  BridgeTools() {
    // Counting bytes in place of random ones make whatever is drawn from this source the same on
    // each run.
    fake.random.use_counting_bytes();
    state.hooks.tts_skip = [this] { ++skips; };
    state.hooks.apply_voice_mute = [this](bool muted, std::string reason) {
      mutes.emplace_back(muted, std::move(reason));
    };
    // A fixed length that nothing else here uses, so the voice_queue of 3 in a status reply must
    // have come from this hook.
    state.hooks.tts_queue_length = [] { return std::uint64_t{3}; };
    set([](records::Config& c) {
      // The fake queue does not enforce this limit; the number shows up in the "Queue full (2)"
      // text.
      c.max_queue = 2;
      // One action for each outcome of run_rule: "jump" is queued, "off" is refused as switched
      // off, and "nokey" gives no rule at all.
      c.ai.custom = {action("jump", "KeyJ"), action("off", "KeyO", false), action("nokey", "")};
      c.ai.games["dota2"] = {action("blink", "KeyB")};
    });
    // pending_jobs counts the recorded calls, and nothing takes them out again, so actions_queue
    // grows by one with each accepted run.
    BridgeToolEffects effects{
        .queue =
            [this](const records::Config&, records::Rule rule, std::string who, effects::OnDone on_done) {
              // A refusal is told through on_done(false) and leaves no record. An accepted job
              // never calls on_done here, so a reply of "queued" cannot depend on the job having
              // finished.
              if (refuse) return on_done(false);
              calls.push_back({std::move(rule), std::move(who)});
            },
        .pending_jobs = [this] { return std::uint64_t(calls.size()); }};
    register_bridge_tools(state, std::move(effects), keyring);
    // Two checks are needed: the read itself may fail, or it may succeed and find nothing stored.
    // In both cases port stays empty, and the tests stop at their first assertion instead of
    // calling a broken address.
    auto entry = keyring::keyring_get(keyring, "bridge:stream");
    if (entry && *entry) {
      port = std::to_string((*entry)->find("port")->as_unsigned());
      key = (*entry)->find("key")->as_string();
    }
  }

  // The tools reach this fixture's members: none runs once it goes.
  ~BridgeTools() { stop_bridge(state); }
  // The hooks and the effects hold this object's address, so a copy's calls would be recorded in
  // the original.
  BridgeTools(const BridgeTools&) = delete;
  BridgeTools& operator=(const BridgeTools&) = delete;

  // POST /v1/call through curl; the reply body.
  std::string call(const std::string& body) {
    // The body stands between single quotes in a shell command, so it must not contain a single
    // quote itself. Curl is silent about its errors, so a connection that fails gives an empty
    // string, which the test of the stopped bridge relies on.
    const std::string command = "curl -s --max-time 10 -H 'Authorization: Bearer " + key +
                                "' --data-binary '" + body + "' http://127.0.0.1:" + port + "/v1/call";
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

  // Made after the AppFixture base, whose folders, clock and sealer it is given, and before the
  // constructor's body, which passes it on to the registration.
  keyring::Keyring keyring{fake.folders.maker_dir(), fake.clock, fake.sealer};
  std::string port, key;
  int skips = 0;
  std::vector<std::pair<bool, std::string>> mutes;
  std::vector<Call> calls;
  // Set to true, it makes the fake queue turn down every job, as a full one would.
  bool refuse = false;
};

TEST(BridgeTools, TheManifestListsTheFiveToolsAndTheDonationEvent) {
  BridgeTools f;
  ASSERT_FALSE(f.port.empty());
  const std::string command = "curl -s --max-time 10 -H 'Authorization: Bearer " + f.key +
                              "' http://127.0.0.1:" + f.port + "/v1/manifest";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  auto manifest = json::parse_json(out);
  ASSERT_TRUE(manifest) << out;
  EXPECT_EQ(manifest->find("app")->as_string(), "stream");
  EXPECT_EQ(manifest->find("version")->as_string(), "0.7.2");
  EXPECT_EQ(json::json_value_to_string(*manifest->find("events")), R"(["donation"])");
  std::vector<std::string> names;
  for (const auto& tool : manifest->find("tools")->as_array()) {
    names.push_back(tool.find("name")->as_string());
    // Only run_rule may be marked as a danger, since it is the one that presses keys; the name
    // just added tells which tool is being looked at.
    EXPECT_EQ(tool.find("danger")->as_bool(), names.back() == "run_rule") << names.back();
  }
  // The order is checked too, and the lines below depend on it: they pick tools by position, 0 for
  // tts_skip, 1 for tts_pause and 3 for run_rule.
  EXPECT_EQ(names, (std::vector<std::string>{"tts_skip", "tts_pause", "rule_list", "run_rule", "status"}));
  const auto& tools = manifest->find("tools")->as_array();
  EXPECT_EQ(json::json_value_to_string(*tools[1].find("params")),
            R"({"properties":{"on":{"type":"boolean"}},"required":["on"],"type":"object"})");
  EXPECT_EQ(json::json_value_to_string(*tools[3].find("params")),
            R"({"properties":{"id":{"type":"string"}},"required":["id"],"type":"object"})");
  EXPECT_EQ(json::json_value_to_string(*tools[0].find("params")),
            R"({"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(tools[3].find("description")->as_string(),
            "Run one key action now, as if its donation or redemption came in: presses keys in the game.");
}

TEST(BridgeTools, EachToolAnswersAsTheAssistantExpects) {
  BridgeTools f;
  ASSERT_FALSE(f.port.empty());
  struct Case {
    const char* what;
    std::string body;
    std::string reply;
  };
  // The rows share one fixture and run from top to bottom. Status comes last because its
  // actions_queue of 2 counts the two runs accepted before it, "jump" and "dota2:blink"; moving it
  // up would change the number.
  const Case cases[] = {
      {"skip", R"({"tool":"tts_skip"})", R"({"ok":true,"result":{"skipped":true}})"},
      {"pause with a text", R"({"tool":"tts_pause","args":{"on":"true"}})",
       R"({"error":"Needs on: true or false","ok":false})"},
      {"pause without args", R"({"tool":"tts_pause"})", R"({"error":"Needs on: true or false","ok":false})"},
      {"pause", R"({"tool":"tts_pause","args":{"on":true}})", R"({"ok":true,"result":{"muted":true}})"},
      {"wake", R"({"tool":"tts_pause","args":{"on":false}})", R"({"ok":true,"result":{"muted":false}})"},
      {"an id with blanks", R"({"tool":"run_rule","args":{"id":"  jump "}})",
       R"({"ok":true,"result":{"queued":"jump"}})"},
      {"a game's action by its qualified id", R"({"tool":"run_rule","args":{"id":"dota2:blink"}})",
       R"({"ok":true,"result":{"queued":"blink"}})"},
      {"a game's action by its bare id", R"({"tool":"run_rule","args":{"id":"blink"}})",
       R"({"error":"No such rule","ok":false})"},
      {"no id", R"({"tool":"run_rule","args":{"id":5}})", R"({"error":"No such rule","ok":false})"},
      {"an action switched off", R"({"tool":"run_rule","args":{"id":"off"}})",
       R"({"error":"Rule \"off\" is off","ok":false})"},
      {"an action with no key gives no rule", R"({"tool":"run_rule","args":{"id":"nokey"}})",
       R"({"error":"No such rule","ok":false})"},
      {"status in plain numbers", R"({"tool":"status"})",
       R"({"ok":true,"result":{"actions_queue":2,"paused":false,"river_linked":false,"voice_muted":false,"voice_queue":3}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call(c.body), c.reply) << c.what;
  EXPECT_EQ(f.skips, 1);
  // Two entries for four tts_pause calls: the one with the text "true" and the one without args
  // were refused before they reached the hook.
  EXPECT_EQ(f.mutes,
            (std::vector<std::pair<bool, std::string>>{{true, "ZAV Assistant"}, {false, "ZAV Assistant"}}));
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].who, "ZAV Assistant");
  // The queued rule's id is "bridge-" and the action's bare id, so "dota2:blink" becomes
  // "bridge-blink", without its game.
  EXPECT_EQ(f.calls[0].rule.id, "bridge-jump");
  EXPECT_EQ(f.calls[1].rule.id, "bridge-blink");
  // Refused runs leave no line in the log; only the two that were queued do.
  const auto log = f.log_texts();
  EXPECT_EQ(log, (std::vector<std::string>{"ZAV Assistant ran \"jump\"", "ZAV Assistant ran \"blink\""}));

  auto list = json::parse_json(f.call(R"({"tool":"rule_list"})"));
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& item : list->find("result")->as_array()) ids.push_back(item.find("id")->as_string());
  // The list also holds the actions that cannot run now, and gives a game's action the qualified
  // id that run_rule accepts.
  EXPECT_EQ(ids, (std::vector<std::string>{"jump", "off", "nokey", "dota2:blink"}));
}

// Fixes the order of the checks in run_rule: a switched off action is reported even while
// donations are paused, and the pause is reported before the queue is tried.
TEST(BridgeTools, PausedDonationsAndAFullQueueAreErrorsButASwitchedOffActionIsToldFirst) {
  BridgeTools f;
  ASSERT_FALSE(f.port.empty());
  f.set([](records::Config& c) { c.paused = true; });
  EXPECT_EQ(f.call(R"({"tool":"run_rule","args":{"id":"off"}})"),
            R"({"error":"Rule \"off\" is off","ok":false})");
  EXPECT_EQ(f.call(R"({"tool":"run_rule","args":{"id":"jump"}})"),
            R"({"error":"Donations are paused","ok":false})");
  // actions_queue is 0 because neither run above got as far as the queue.
  EXPECT_EQ(
      f.call(R"({"tool":"status"})"),
      R"({"ok":true,"result":{"actions_queue":0,"paused":true,"river_linked":false,"voice_muted":false,"voice_queue":3}})");
  f.set([](records::Config& c) { c.paused = false; });
  // The queue is empty at this point; the refusal alone leads to the "Queue full" answer, and its
  // 2 is the max_queue from the settings.
  f.refuse = true;
  EXPECT_EQ(f.call(R"({"tool":"run_rule","args":{"id":"jump"}})"),
            R"({"error":"Queue full (2), \"Action: jump\" skipped","ok":false})");
  EXPECT_TRUE(f.calls.empty());
}

// Goes through three stages with one bridge: running, closing and stopped. The count of calls
// stays at the 1 from the first stage, which shows that nothing was queued later.
TEST(BridgeTools, ARunRuleOnceTheEndHasBegunOrAfterTheStopPressesNothing) {
  BridgeTools f;
  ASSERT_FALSE(f.port.empty());
  EXPECT_EQ(f.call(R"({"tool":"run_rule","args":{"id":"jump"}})"),
            R"({"ok":true,"result":{"queued":"jump"}})");
  // Quit: the bridge still answers, but runs nothing (no tool, no key, no voice).
  begin_exit(f.state);
  for (const char* body : {R"({"tool":"run_rule","args":{"id":"jump"}})", R"({"tool":"tts_skip"})"})
    EXPECT_EQ(f.call(body), R"({"error":"The program is closing","ok":false})") << body;
  EXPECT_EQ(f.skips, 0);
  EXPECT_EQ(f.calls.size(), 1u);
  stop_bridge(f.state);
  // A stopped bridge gives no reply at all, so the result is an empty string and not an error
  // object.
  EXPECT_EQ(f.call(R"({"tool":"run_rule","args":{"id":"jump"}})"), "");
  EXPECT_EQ(f.calls.size(), 1u);
  stop_bridge(f.state);  // the exit may stop it again
}

TEST(BridgeTools, WithoutSpeechTheVoiceToolsAnswerAsIfThereWereNothingToDo) {
  testing::AppFixture app;
  app.fake.random.use_counting_bytes();
  keyring::Keyring keyring(app.fake.folders.maker_dir(), app.fake.clock, app.fake.sealer);
  register_bridge_tools(app.state, {}, keyring);
  // A direct call gives the bare result; the "ok" and "result" around it in the other tests belong
  // to the HTTP reply.
  EXPECT_EQ(handle_bridge_tool(app.state, {}, "tts_skip", json::Value::object()).value(),
            json::parse_json(R"({"skipped":true})").value());
  EXPECT_EQ(
      handle_bridge_tool(app.state, {}, "tts_pause", json::parse_json(R"({"on":true})").value()).value(),
      json::parse_json(R"({"muted":true})").value());
  // With no hook and no effects to ask, both queue lengths fall back to 0.
  EXPECT_EQ(
      json::json_value_to_string(handle_bridge_tool(app.state, {}, "status", json::Value::object()).value()),
      R"({"actions_queue":0,"paused":false,"river_linked":false,"voice_muted":false,"voice_queue":0})");
  EXPECT_EQ(handle_bridge_tool(app.state, {}, "nope", json::Value::object()).error(), "Unknown tool nope");
}

TEST(BridgeTools, ABridgeThatCannotStartIsLoggedAndPublishingDoesNothing) {
  testing::AppFixture app;
  app.fake.random.use_counting_bytes();
  // A plain file takes the path where the keyring's folder should be, so nothing can be stored
  // below it. The parent has to exist first, since opening a file for writing creates no folders.
  std::filesystem::create_directories(app.fake.folders.maker_dir().parent_path());
  std::ofstream(app.fake.folders.maker_dir()) << "not a folder";
  keyring::Keyring keyring(app.fake.folders.maker_dir(), app.fake.clock, app.fake.sealer);
  start_services(app.state, &keyring, "");
  const auto lines = app.log_texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("The bridge for ZAV apps didn't start: ")) << lines[1];
  // After the failed start the state holds no bridge, and publishing has to cope with that: the
  // last line passes by returning normally.
  EXPECT_EQ(app.state.bridge.copy(), nullptr);
  publish_event(app.state, "donation", json::Value::object());
}

}  // namespace
}  // namespace zt::app
