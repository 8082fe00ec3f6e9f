// The voice section, its commands and their audiences.
#include <gtest/gtest.h>

#include "codec/read/testing/cases.hpp"
#include "codec/records/defaults.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::Tts;
using records::TtsCommand;
using records::Who;

// The expected record for a row: a fresh default with the edit applied when the outcome is
// checked. `edit` is a plain function pointer, so a lambda passed here cannot capture anything.
template <class R>
Outcome<R> default_with(void (*edit)(R&)) {
  // Captures the pointer by value, because the closure is stored in the returned Outcome and runs
  // after this call has ended.
  return gives<R>([edit] {
    R r = records::Describe<R>::make_default();
    edit(r);
    return r;
  });
}

// In the failing text rows the column is that of the last character of the token or key at fault:
// in {"users":"a"} the closing quote of "a" is character 12. Count the same way when changing a
// row.
TEST(VoiceFamily, Table) {
  // Who has nine fields, so the tenth element, at column 41, is surplus. 4294967296 is 2^32, one
  // above the largest u32, so it counts as a bad value and not as a bad type.
  run_cases<Who>({
      {"{}", gives_default<Who>()},
      {"[true]", default_with<Who>([](Who& w) { w.everyone = true; })},
      {R"({"vip":true,"users":["a","a",""]})", default_with<Who>([](Who& w) {
         // Repeated and empty names must survive reading as they came, in the same order.
         w.vip = true, w.users = {"a", "a", ""};
       })},
      {R"({"users":"a"})",
       fails<Who>(R"(invalid type: string "a", expected a sequence at line 1 column 12)")},
      {R"({"users":["a",1]})",
       fails<Who>("invalid type: integer `1`, expected a string at line 1 column 15")},
      {R"({"min_streak":4294967296})",
       fails<Who>("invalid value: integer `4294967296`, expected u32 at line 1 column 24")},
      {"[false,false,0,false,false,false,0,0,[],1]", fails<Who>("trailing characters at line 1 column 41"),
       fails<Who>("invalid length 10, expected fewer elements in array")},
  });

  // TtsCommand has seven fields, so an eighth element fails. A repeated `id` stops the text reader
  // at the second key, while the tree has kept the later value, "b". `Enabled` differs from
  // `enabled` in case, names no field and is skipped; 3e1 is refused for a u32 though its value is
  // whole.
  run_cases<TtsCommand>({
      {"{}", gives<TtsCommand>(records::tts_command_default)},
      {"[]", gives<TtsCommand>(records::tts_command_default)},
      {R"(["x"])", default_with<TtsCommand>([](TtsCommand& c) { c.id = "x"; })},
      // A given audience is completed from Who's own zeros, not from the command's default audience.
      {R"({"who":{}})", default_with<TtsCommand>([](TtsCommand& c) { c.who = Who{}; })},
      {R"({"who":[]})", default_with<TtsCommand>([](TtsCommand& c) { c.who = Who{}; })},
      {R"({"who":{"everyone":true}})",
       default_with<TtsCommand>([](TtsCommand& c) { c.who = Who{.everyone = true}; })},
      {R"({"who":"all"})",
       fails<TtsCommand>(R"(invalid type: string "all", expected struct Who at line 1 column 12)")},
      {R"({"reward":null})", fails<TtsCommand>("invalid type: null, expected a string at line 1 column 14")},
      {R"({"cooldown_s":3e1})",
       fails<TtsCommand>("invalid type: floating point `30.0`, expected u32 at line 1 column 17")},
      {R"({"id":"a","id":"b"})", fails<TtsCommand>("duplicate field `id` at line 1 column 14"),
       default_with<TtsCommand>([](TtsCommand& c) { c.id = "b"; })},
      {R"({"Enabled":false})", gives<TtsCommand>(records::tts_command_default)},
      {R"(["",true,"","","",{},0,1])", fails<TtsCommand>("trailing characters at line 1 column 24"),
       fails<TtsCommand>("invalid length 8, expected fewer elements in array")},
  });

  // A given list replaces the default one: "commands":[] removes the command that `tts_default`
  // puts there. 255 is the top of u8, so 256 fails. The integer 100 is accepted for the
  // floating-point `donation_min`, but 5e1 is refused for `volume`. In the array form "F1" is
  // element 2, hence `toggle_hotkey`.
  run_cases<Tts>({
      {"{}", gives<Tts>(records::tts_default)},
      {"[]", gives<Tts>(records::tts_default)},
      {R"({"commands":[]})", default_with<Tts>([](Tts& t) { t.commands.clear(); })},
      {R"([true,false,"F1"])", default_with<Tts>([](Tts& t) { t.enabled = true, t.toggle_hotkey = "F1"; })},
      {"[true,false,5]", fails<Tts>("invalid type: integer `5`, expected a string at line 1 column 13")},
      {R"({"volume":255,"max_queue":0,"donation_min":100})",
       default_with<Tts>([](Tts& t) { t.volume = 255, t.max_queue = 0, t.donation_min = 100.0; })},
      {R"({"volume":256})", fails<Tts>("invalid value: integer `256`, expected u8 at line 1 column 13")},
      {R"({"volume":5e1})",
       fails<Tts>("invalid type: floating point `50.0`, expected u8 at line 1 column 13")},
      {R"({"max_queue":-1})", fails<Tts>("invalid value: integer `-1`, expected usize at line 1 column 15")},
      {R"({"device":null})", fails<Tts>("invalid type: null, expected a string at line 1 column 14")},
      {R"({"commands":[null]})",
       fails<Tts>("invalid type: null, expected struct TtsCommand at line 1 column 17")},
      // Values report the first bad member in key order: muted before volume.
      {R"({"volume":"x","muted":3})",
       fails<Tts>(R"(invalid type: string "x", expected u8 at line 1 column 13)"),
       fails<Tts>("invalid type: integer `3`, expected a boolean")},
      {R"({"muted":true,"muted":true})", fails<Tts>("duplicate field `muted` at line 1 column 21"),
       default_with<Tts>([](Tts& t) { t.muted = true; })},
      {"null", fails<Tts>("invalid type: null, expected struct Tts at line 1 column 4")},
  });
}

}  // namespace
}  // namespace zt::read
