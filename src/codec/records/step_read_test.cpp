/*
 * Checks that the step readers agree with one another and with the writers. A table of inputs goes
 * through the text, borrowed and owned readers, and each result is flattened to a string, so that
 * steps and errors are compared in the same way. Failures that only text can produce have a test
 * of their own, which also covers where an enclosing list reader places a field error. The last
 * test writes a step of each kind and reads it back in both text forms and as a value.
 */
#include "codec/records/step_read.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "codec/json/parse.hpp"
#include "codec/json/text_values.hpp"
#include "codec/records/writers.hpp"

namespace zt::records {
namespace {

using json::TextResult;

// Reads one step and stops; whatever follows it in the text is not looked at. The step holds its
// own strings, so it outlives the reader.
TextResult<Step> from_text(std::string_view text) {
  json::JsonTextReader r(text);
  return read_step_text(r);
}

// A step becomes its JSON and a failure its message, so a wrong result of either sort shows up
// readable in the test output. Fields that a step did not get from the input appear with their
// defaults.
std::string outcome(const TextResult<Step>& s) {
  if (!s) return s.error().to_string();
  return json::json_value_to_string(step_to_value(*s));
}

// With step set, a row expects success and the two error members go unused. An error with an empty
// text_position is one that comes from the kind's fields, which the text reader leaves without a
// position.
struct Row {
  const char* json;
  std::optional<Step> step;  // or the error below
  const char* error = "";
  const char* text_position = "";  // what reading from text adds to the error
};

// Every row is read from text, from an owned value and from a borrowed value; the three agree but
// for the position that text adds to the errors the envelope raises itself.
TEST(StepReader, SameStepOrMessageFromTextOwnedAndBorrowed) {
  // Written out by hand and not joined from step_kind_names, so a changed name or order makes the
  // rows fail.
  const std::string kinds =
      "one of `key`, `hold`, `delay`, `dim`, `brightness`, `click`, `media`, `run`, `open`, `close_game`, "
      "`block`, `mouse_speed`, `mouse_wander`";
  // Rows keep only the c_str() pointer of these strings, so they have to live as long as the
  // table.
  const std::string unknown_key = "unknown variant `Key`, expected " + kinds;
  const std::string unknown_blank = "unknown variant ` key`, expected " + kinds;
  // Some rows break two rules at once to settle which is reported: ["delay",-1,1] is also too
  // long, yet the bad -1 wins because elements are read before the length is checked. Likewise
  // {"code":"KeyS","ms":1} has no kind, and its position, column 22, is the closing brace, since
  // the whole object is read before the kind is missed.
  const Row rows[] = {
      // What absent members become.
      {R"({"kind":"key","code":"KeyS"})", step::Key{.code = "KeyS"}},
      {R"({"code":"KeyS","kind":"key"})", step::Key{.code = "KeyS"}},
      {R"({"kind":"click"})", step::Click{}},
      {R"({"kind":"media"})", Media{}},
      {R"({"kind":"dim"})", step::Dim{}},
      {R"({"kind":"block"})", step::Block{}},
      {R"({"kind":"mouse_wander"})", step::MouseWander{}},
      {R"({"kind":"close_game"})", step::CloseGame{}},
      {R"({"kind":"hold","code":""})", step::Hold{}},
      // Required members.
      {R"({"kind":"delay"})", std::nullopt, "missing field `ms`"},
      {R"({"kind":"brightness","seconds":1})", std::nullopt, "missing field `level`"},
      {R"({"kind":"mouse_speed"})", std::nullopt, "missing field `speed`"},
      {R"({"kind":"run","args":"x"})", std::nullopt, "missing field `path`"},
      {R"({"kind":"open"})", std::nullopt, "missing field `url`"},
      {R"({"kind":"key"})", std::nullopt, "missing field `code`"},
      {R"({"kind":"hold"})", std::nullopt, "missing field `code`"},
      // Numbers by width, and values taken unchanged.
      {R"({"kind":"dim","level":255})", step::Dim{.level = 255}},
      {R"({"kind":"dim","level":256})", std::nullopt, "invalid value: integer `256`, expected u8"},
      {R"({"kind":"key","code":"a","hold_ms":-1})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"key","code":"a","gap_ms":100.0})", std::nullopt,
       "invalid type: floating point `100.0`, expected u32"},
      {R"({"kind":"delay","ms":4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"block","seconds":2})", step::Block{.seconds = 2.0f}},
      {R"({"kind":"block","seconds":-1.5})", step::Block{.seconds = -1.5f}},
      {R"({"kind":"block","seconds":"2"})", std::nullopt, "invalid type: string \"2\", expected f32"},
      {R"({"kind":"block","seconds":1e39})", step::Block{.seconds = std::numeric_limits<float>::max()}},
      {R"({"kind":"block","seconds":-1e39})", step::Block{.seconds = -std::numeric_limits<float>::max()}},
      {R"({"kind":"click","repeat":0})", step::Click{.repeat = 0}},
      {R"({"kind":"dim","level":150})", step::Dim{.level = 150}},
      // Other types.
      {R"({"kind":"run","path":"p","hidden":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"kind":"key","code":"a","mods":"ctrl"})", std::nullopt,
       "invalid type: string \"ctrl\", expected a sequence"},
      {R"({"kind":"key","code":"a","mods":[1]})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"key","code":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"kind":"click","button":"side"})", step::Click{.button = "side"}},
      // Names that are no field of the kind are skipped, whatever they hold.
      {R"({"kind":"block","Keyboard":true})", step::Block{}},
      {R"({"kind":"open","url":"","more":{"a":[1,{"b":null}]}})", step::Open{}},
      {R"({"kind":"delay","ms":5,"code":"KeyS"})", step::Delay{.ms = 5}},
      // The array form.
      {R"(["delay"])", std::nullopt, "invalid length 0, expected struct variant Step::Delay with 1 element"},
      {R"(["key"])", std::nullopt, "invalid length 0, expected struct variant Step::Key with 6 elements"},
      {R"(["delay",500])", step::Delay{.ms = 500}},
      {R"(["delay",500,1])", std::nullopt, "invalid length 2, expected 1 element in sequence"},
      {R"(["brightness",1,2,3])", std::nullopt, "invalid length 3, expected 2 elements in sequence"},
      {R"(["delay",-1,1])", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"(["click"])", step::Click{}},
      {R"(["key","KeyS",["ctrl"]])", step::Key{.code = "KeyS", .mods = {"ctrl"}}},
      {R"(["media","a.png"])", Media{.file = "a.png"}},
      // The envelope.
      {R"({"kind":"Key"})", std::nullopt, unknown_key.c_str(), " at line 1 column 13"},
      {R"({"kind":" key"})", std::nullopt, unknown_blank.c_str(), " at line 1 column 14"},
      {R"({"kind":3})", std::nullopt, "invalid type: integer `3`, expected variant identifier",
       " at line 1 column 9"},
      {R"({"code":"KeyS","ms":1})", std::nullopt, "missing field `kind`", " at line 1 column 22"},
      {R"([])", std::nullopt, "missing field `kind`", " at line 1 column 2"},
      {R"([3])", std::nullopt, "invalid type: integer `3`, expected variant identifier",
       " at line 1 column 2"},
      {R"("key")", std::nullopt, "invalid type: string \"key\", expected internally tagged enum Step",
       " at line 1 column 5"},
      {R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum Step",
       " at line 1 column 4"},
      {R"(12)", std::nullopt, "invalid type: integer `12`, expected internally tagged enum Step",
       " at line 1 column 2"},
  };
  for (const auto& row : rows) {
    // The expected step goes through the same conversion as the result, so defaults are spelled
    // out on both sides.
    const std::string expected = row.step ? json::json_value_to_string(step_to_value(*row.step)) : row.error;
    const std::string expected_text = row.step ? expected : expected + row.text_position;
    EXPECT_EQ(outcome(from_text(row.json)), expected_text) << "text: " << row.json;
    auto parsed = json::parse_json(row.json);
    // An assertion and not an expectation, because the lines below dereference the parsed value.
    ASSERT_TRUE(parsed) << row.json;
    // A deep comparison copy, taken before any reader has touched the parsed value.
    const json::Value before = *parsed;
    EXPECT_EQ(outcome(read_step_value_ref(*parsed)), expected) << "borrowed: " << row.json;
    EXPECT_EQ(*parsed, before) << "the borrowed reader changed its input: " << row.json;
    // Has to come last: this reader may move strings out of the parsed value, which would spoil
    // the borrowed read and the comparison with the copy.
    EXPECT_EQ(outcome(read_step_value(std::move(*parsed))), expected) << "owned: " << row.json;
  }
}

// Only text can repeat a member, and only text has syntax to get wrong.
TEST(StepReader, TextOnlyFailures) {
  // The columns show where each check happens. The repeated `kind` is caught at column 20, the end
  // of the second name, before its value is read. The repeated `path` carries no position, because
  // it is found only when the held members are matched to fields.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"kind":"key","kind":"key"})", "duplicate field `kind` at line 1 column 20"},
      {R"({"kind":"run","path":"a","path":"b"})", "duplicate field `path`"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {R"({"kind":"delay","ms":1,})", "trailing comma at line 1 column 24"},
      {R"({"kind" "delay"})", "expected `:` at line 1 column 9"},
      {R"({"kind":"delay")", "EOF while parsing an object at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(from_text(c.json)), c.error) << c.json;

  // A failure of the kind's fields is placed by the reader around the step, behind the step.
  json::JsonTextReader r(R"([{"kind":"delay","ms":1}, {"kind":"delay"}])");
  // The lambda hands each element to the step reader, and the list reader gives the unplaced error
  // its position.
  auto list = json::read_list_text<Step>(r, [](json::JsonTextReader& rr) { return read_step_text(rr); });
  ASSERT_FALSE(list);
  // The second step's closing brace is column 42, so 43 is the place just behind it. The step's
  // own start, column 27, is not reported.
  EXPECT_EQ(list.error().to_string(), "missing field `ms` at line 1 column 43");
}

TEST(StepReader, EveryKindRoundTripsThroughEveryForm) {
  // Each field differs from its default, so one that is lost in writing or reading cannot pass
  // unnoticed. The values also probe the edges: quotes, backslashes, a tab and Cyrillic letters
  // for escaping, 0.1f and 1e-7f for floats that must come back bit for bit, and 4294967295 as the
  // largest u32.
  const std::vector<Step> steps = {
      step::Key{.code = "KeyS", .mods = {"ctrl"}, .hold_ms = 1, .repeat = 2, .gap_ms = 3, .for_s = 0.6f},
      step::Hold{.code = "ShiftLeft", .mods = {"alt"}, .seconds = 1.5f},
      step::Delay{.ms = 250},
      step::Dim{.level = 200, .color = "#102030", .seconds = 0.1f},
      step::Brightness{.level = 40, .seconds = 3.0f},
      step::Click{.button = "x2", .repeat = 0, .gap_ms = 5, .for_s = 2.0f},
      Media{.file = "кот.mp4", .name = "Кот \"1\"", .pos = "tl", .size = 100, .seconds = 7.25f, .volume = 0},
      step::Run{.path = "C:\\run.bat", .args = "-x \t y", .hidden = true},
      step::Open{.url = "https://example.org/?a=1&b=2", .on_game_screen = true},
      step::CloseGame{.force = true},
      step::Block{.keyboard = true, .mouse = true, .seconds = 1e-7f},
      step::MouseSpeed{.speed = 20, .seconds = 1e13f},
      step::MouseWander{.seconds = 0.3f, .range = 4294967295u},
  };
  for (const auto& s : steps) {
    // The same write call serves both forms; the layout is chosen by the writer it is given.
    for (auto form : {json::Form::compact, json::Form::indented}) {
      std::string text;
      json::Writer w(text, form);
      write_step_compact(s, w);
      auto back = from_text(text);
      // Stops the test before the failed result is dereferenced, and prints the text that could
      // not be read.
      ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
      EXPECT_EQ(*back, s) << text;
    }
    const json::Value v = step_to_value(s);
    // value() throws on a failed read, so an error here also fails the test.
    EXPECT_EQ(read_step_value_ref(v).value(), s);
    // The owned reader gets a temporary copy, since v is const and its strings must not be moved
    // out.
    EXPECT_EQ(read_step_value(json::Value(v)).value(), s);
  }
}

}  // namespace
}  // namespace zt::records
