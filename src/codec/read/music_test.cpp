// The music section and its four sources.
#include <gtest/gtest.h>

#include "codec/read/testing/cases.hpp"
#include "codec/records/defaults.hpp"

namespace zt::read {
namespace {

using namespace testing;
using records::ChatSource;
using records::DonationSource;
using records::MusicConfig;
using records::OverlayLook;
using records::PointsSource;
using records::Who;

// Runs small JSON inputs through the readers of the music section and of its four sources, and
// compares the outcome with an expected record or an exact error message. Rows give the outcome
// over text first; a second outcome follows where values differ, since they have no positions,
// hold a repeated key once and are walked in key order. The first table reaches the sources
// through the section's fields. The later tables read each source as the outermost value, mostly
// in its array form.
TEST(MusicFamily, Table) {
  // Columns count from 1 and name the last character taken: the number in {"volume":1.5} ends at
  // column 13. In the donation array of four, the text reader stops at column 26, where the fourth
  // element begins, while the value reader reports the length 4. With volume 300 and approve "x",
  // text order meets volume first, but "approve" sorts before "volume", so the value reader
  // reports that one.
  run_cases<MusicConfig>({
      {"{}", gives<MusicConfig>(records::music_config_default)},
      {"[]", gives<MusicConfig>(records::music_config_default)},
      {"[false]", with<MusicConfig>([](MusicConfig& m) { m.enabled = false; })},
      {R"([true,"video"])", with<MusicConfig>([](MusicConfig& m) { m.mode = "video"; })},
      {R"({"points":{"cost":800}})", with<MusicConfig>([](MusicConfig& m) { m.points.cost = 800; })},
      {R"({"points":{"title":"T","prompt":"P"}})",
       with<MusicConfig>([](MusicConfig& m) { m.points.title = "T", m.points.prompt = "P"; })},
      {R"({"chat":{}})", gives<MusicConfig>(records::music_config_default)},
      {R"({"chat":{"who":{}}})", with<MusicConfig>([](MusicConfig& m) { m.chat.who = Who{}; })},
      {R"({"overlay":["compact"]})", with<MusicConfig>([](MusicConfig& m) { m.overlay.style = "compact"; })},
      {R"({"overlay":{"Style":"compact"}})", gives<MusicConfig>(records::music_config_default)},
      {R"({"donation":[false]})", with<MusicConfig>([](MusicConfig& m) { m.donation.on = false; })},
      {R"({"donation":"x"})",
       fails<MusicConfig>(R"(invalid type: string "x", expected struct DonationSource at line 1 column 15)")},
      {R"({"donation":[true,1,true,false]})", fails<MusicConfig>("trailing characters at line 1 column 26"),
       fails<MusicConfig>("invalid length 4, expected fewer elements in array")},
      {R"({"donation":[true,1,true,]})", fails<MusicConfig>("trailing comma at line 1 column 26"), {}, true},
      {R"({"volume":255,"max_queue":18446744073709551615})",
       with<MusicConfig>([](MusicConfig& m) { m.volume = 255, m.max_queue = 18446744073709551615u; })},
      {R"({"volume":1.5})",
       fails<MusicConfig>("invalid type: floating point `1.5`, expected u8 at line 1 column 13")},
      {R"({"per_viewer":-1})",
       fails<MusicConfig>("invalid value: integer `-1`, expected usize at line 1 column 16")},
      {R"({"mode":"a","mode":"a"})", fails<MusicConfig>("duplicate field `mode` at line 1 column 18"),
       with<MusicConfig>([](MusicConfig& m) { m.mode = "a"; })},
      {R"({"points":{"title":"a","title":"b"}})",
       fails<MusicConfig>("duplicate field `title` at line 1 column 30"),
       with<MusicConfig>([](MusicConfig& m) { m.points.title = "b"; })},
      {R"({"banned_words":null})",
       fails<MusicConfig>("invalid type: null, expected a sequence at line 1 column 20")},
      {R"({"volume":300,"approve":"x"})",
       fails<MusicConfig>("invalid value: integer `300`, expected u8 at line 1 column 13"),
       fails<MusicConfig>(R"(invalid type: string "x", expected a boolean)")},
      {"null", fails<MusicConfig>("invalid type: null, expected struct MusicConfig at line 1 column 4")},
  });

  // The f64 field takes integers, so 50 reads as 50.0, and it has no lower limit: -5 is kept. A
  // string of digits is not converted.
  run_cases<DonationSource>({
      {"[true,50]", gives<DonationSource>([] { return DonationSource{.min = 50.0}; })},
      {"[true,-5]", gives<DonationSource>([] { return DonationSource{.min = -5.0}; })},
      {R"([true,"100"])",
       fails<DonationSource>(R"(invalid type: string "100", expected f64 at line 1 column 11)")},
      {R"(["yes"])",
       fails<DonationSource>(R"(invalid type: string "yes", expected a boolean at line 1 column 6)")},
  });
  // The cost of 70000 is above 65535, so this row would fail if the field were narrowed to 16
  // bits.
  run_cases<PointsSource>({
      {"[true]", gives<PointsSource>(records::points_source_default)},
      {R"([true,"Request music",70000])",
       with<PointsSource>([](PointsSource& p) { p.title = "Request music", p.cost = 70000; })},
      {"[null]", fails<PointsSource>("invalid type: null, expected a boolean at line 1 column 5")},
  });
  // A missing third element leaves the audience that ChatSource itself starts with; [] is present,
  // so it is read as a Who with every field at its own default.
  run_cases<ChatSource>({
      {"{}", gives_default<ChatSource>()},
      {R"([true,"!song"])", gives<ChatSource>([] { return ChatSource{.on = true, .command = "!song"}; })},
      {R"([true,"!song",[]])",
       gives<ChatSource>([] { return ChatSource{.on = true, .command = "!song", .who = Who{}}; })},
  });
  // The string field does not accept null as a way to ask for its default.
  run_cases<OverlayLook>({
      {"[null]", fails<OverlayLook>("invalid type: null, expected a string at line 1 column 5")},
  });
}

}  // namespace
}  // namespace zt::read
