/*
 * Checks the exact text of the payloads in three ways. One test gathers a sample of many payloads
 * into a single string and compares it with a golden file, a table test pins empty and non-finite
 * values inline, and the last builds the state reply's expected text from the separately written
 * settings. Streamed payloads reach their text through `compact`, while the overlay values and the
 * enum strings go through `json_value_to_string`.
 */
#include "codec/records/payloads.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "codec/records/defaults.hpp"
#include "codec/records/testing/golden.hpp"
#include "codec/records/writers.hpp"

namespace zt::records {
namespace {

// No catalogue is loaded: translated defaults hold their keys.

template <class Fn>
std::string compact(Fn&& fn) {
  // The writer appends to this string, so the string is declared first and outlives it. Each call
  // starts with a fresh pair, which keeps one payload's text out of the next.
  std::string out;
  json::Writer w(out, json::Form::compact);
  fn(w);
  return out;
}

// Every payload once, one per line, as the page receives it.
TEST(Payloads, GoldenFile) {
  // Designated initialisers must follow declaration order, so `text` comes first in the struct,
  // yet the written entry is ts, kind, text. The JSON order is therefore set apart from the
  // struct's layout.
  const records::LogEntry log[] = {{.text = "Hello", .ts = 1700000000123, .kind = "info"}};
  const records::WindowInfo windows[] = {{.exe = "dota2.exe", .title = "Dota 2"}};
  const records::SteamAccount accounts[] = {{.id = 12345, .name = "Gabe", .played_at = 1700000000}};
  const records::InstalledProgram programs[] = {{.name = "Game", .path = "/opt/game", .source = "steam"}};
  records::BindsReport binds{.found = true, .path = "/cfg/config.cfg", .note = ""};
  // One combination without modifiers and one with, so the golden text covers both an empty and a
  // filled `mods`.
  binds.binds["jump"] = records::KeyCombo{.code = "Space", .mods = {}};
  binds.binds["buy"] = records::KeyCombo{.code = "KeyB", .mods = {"shift"}};

  std::string lines;
  // Makes one golden line: the label, a space, the JSON and a newline. Compact JSON escapes
  // newlines inside strings, so a payload cannot spill onto a second line.
  auto line = [&](std::string_view name, const std::string& text) {
    lines.append(name).append(" ").append(text).append("\n");
  };
  line("log", compact([&](json::Writer& w) { write_log_entry(log[0], w); }));
  line("counts", compact([&](json::Writer& w) { write_actions_voice(2, 0, w); }));
  line("voice", compact([&](json::Writer& w) {
         write_voice_info({.devices = {"Speakers"}, .twitch_login = "me", .twitch_points = true}, w);
       }));
  // Neighbouring flags differ, so writing the value of `bits_ok` under `subs_ok`, or the reverse,
  // would change the golden line.
  line("twitch_events_info",
       compact([&](json::Writer& w) { write_twitch_scope_status("me", true, false, true, false, w); }));
  line("points_info",
       compact([&](json::Writer& w) { write_login_status({.state = "login"}, "me", false, w); }));
  line("theme", compact([&](json::Writer& w) {
         write_theme_state({.theme = "studio", .themes = {"studio", "night"}, .asked = true}, w);
       }));
  line("lang",
       compact([&](json::Writer& w) { write_lang_state({.lang = "ru", .asked = true, .system = "ru"}, w); }));
  line("device_code", compact([&](json::Writer& w) {
         write_device_code({.user_code = "ABCD-EFGH",
                            .verification_uri = "https://www.twitch.tv/activate",
                            .device_code = "dc",
                            .interval = 5,
                            .expires_in = 1800},
                           w);
       }));
  line("binds", compact([&](json::Writer& w) { write_bind_report(binds, w); }));
  line("windows", compact([&](json::Writer& w) { write_window_list(windows, w); }));
  line("steam_accounts", compact([&](json::Writer& w) { write_steam_accounts(accounts, w); }));
  // 0.5 has an exact binary form, so this line does not depend on how a float is widened or
  // rounded; the same holds for the 2.5 seconds of the media sample below.
  line("update", compact([&](json::Writer& w) {
         write_update_status(
             {.state = "downloading", .version = "0.7.3", .notes = "n", .detail = "", .progress = 0.5f}, w);
       }));
  line("installed_apps", compact([&](json::Writer& w) { write_media_list_compact(programs, w); }));
  line("dim",
       json::json_value_to_string(dim_payload_to_value({.level = 0, .color = "#000000", .fade = 400})));
  line("media", json::json_value_to_string(media_payload_to_value({.id = 7,
                                                                   .path = "/m/cat.png",
                                                                   .video = false,
                                                                   .pos = "c",
                                                                   .size = 30,
                                                                   .seconds = 2.5f,
                                                                   .volume = 80,
                                                                   .rect = {-1920, 0, 1920, 1080}})));
  // Compares everything at once, so the order of the `line` calls is part of the expected content:
  // moving or adding a call means changing the golden file too.
  testing::expect_golden("payloads.txt", lines);
}

// Every `actual` text is computed while the array is being initialised, before the loop compares
// anything. Because `actual` is a `std::string`, the comparison with the `const char*` is by
// content, not by address.
TEST(Payloads, EdgeCases) {
  struct Case {
    const char* what;
    std::string actual;
    const char* expected;
  } cases[] = {
      {"state reply with an empty log ends with it", compact([](json::Writer& w) {
                                                       Config c;
                                                       write_state_reply(c, {}, {}, {}, w);
                                                     }).substr(0, 10),
       R"({"config":)"},
      {"status without detail", compact([](json::Writer& w) { write_state_detail({.state = "idle"}, w); }),
       R"({"state":"idle","detail":""})"},
      {"language state", compact([](json::Writer& w) {
         // Values are given by position here: the language, whether it was asked, then the system
         // language. Two different codes show a swap of the first and the last.
         write_lang_state({"en", false, "uk"}, w);
       }),
       R"({"lang":"en","asked":false,"system":"uk"})"},
      {"voice info without devices", compact([](json::Writer& w) { write_voice_info({}, w); }),
       R"({"devices":[],"twitch_login":"","twitch_points":false})"},
      {"bind report that found nothing",
       compact([](json::Writer& w) { write_bind_report({.found = false, .note = "binds.not_found"}, w); }),
       R"({"found":false,"path":"","note":"binds.not_found","binds":{}})"},
      {"update progress NaN", compact([](json::Writer& w) {
         // JSON has no NaN, so the progress must come out as null rather than as a word the page
         // could not parse.
         write_update_status({.state = "error", .progress = std::nanf("")}, w);
       }),
       R"({"state":"error","version":"","notes":"","detail":"","progress":null})"},
      {"media seconds widened exactly", json::json_value_to_string(media_payload_to_value({.seconds = 0.3f})),
       R"({"id":0,"path":"","pos":"","rect":[0,0,0,0],"seconds":0.30000001192092896,"size":0,"video":false,"volume":0})"},
      {"media seconds not finite", json::json_value_to_string(media_payload_to_value({.seconds = INFINITY})),
       R"({"id":0,"path":"","pos":"","rect":[0,0,0,0],"seconds":null,"size":0,"video":false,"volume":0})"},
      {"request source", json::json_value_to_string(write_request_source(records::RequestSource::streamer)),
       R"("streamer")"},
      {"item status", json::json_value_to_string(write_item_status(records::ItemStatus::ready)),
       R"("ready")"},
  };
  // The label is printed with a failure to tell which row broke; the loop goes on to the remaining
  // rows.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// The state reply carries the main window's copy of the settings with the widget token added in
// front, so the page can show it; the Twitch tokens stay blank as in every page form.
TEST(Payloads, StateReply) {
  Config c = config_default();
  c.token = "widget-token";
  c.twitch_auth = Auth{.access = "acc", .refresh = "ref", .login = "me"};
  std::string config_text;
  json::Writer cw(config_text, json::Form::compact);
  // The expected settings text comes from the writer itself, so changing a default does not break
  // this test. What it checks is how the reply wraps that text.
  write_config_compact(c, cw);

  const records::LogEntry log[] = {{.text = "a", .ts = 1, .kind = "info"},
                                   {.text = "b", .ts = 2, .kind = "fire"}};
  const auto reply = compact([&](json::Writer& w) {
    write_state_reply(c, {.state = "online"}, {.state = "retry", .detail = "x"}, log, w);
  });
  // `substr(1)` drops the opening brace of the settings text, so its members follow the token's
  // comma and its own closing brace ends `config`. The log must keep the order of the span, ts 1
  // before ts 2.
  EXPECT_EQ(reply, R"({"config":{"token":"widget-token",)" + config_text.substr(1) +
                       R"(,"status":{"state":"online","detail":""},"twitch":{"state":"retry","detail":"x"},)"
                       R"("log":[{"ts":1,"kind":"info","text":"a"},{"ts":2,"kind":"fire","text":"b"}]})");
  // The search includes the quotes, so it finds the access token as a whole JSON string and does
  // not trip over a longer word that contains the same letters.
  EXPECT_EQ(reply.find("\"acc\""), std::string::npos);

  // Default statuses and an empty span still give all the members: the state is `idle`, the detail
  // is empty and the log is `[]`.
  const auto empty = compact([&](json::Writer& w) { write_state_reply(c, {}, {}, {}, w); });
  EXPECT_TRUE(empty.ends_with(R"(,"twitch":{"state":"idle","detail":""},"log":[]})"));
}

}  // namespace
}  // namespace zt::records
