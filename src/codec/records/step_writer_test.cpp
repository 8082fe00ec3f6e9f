/*
 * Pins the exact output of the step writers. One sample of each kind is written in compact, pretty
 * and value form and compared with golden files, and a second test checks the indentation of a
 * step inside an open object.
 */
#include <gtest/gtest.h>

#include "codec/records/testing/golden.hpp"
#include "codec/records/writers.hpp"

namespace zt::records {
namespace {

// One step of every kind, in kind order: the members a reader may leave out hold their defaults,
// the required ones a value of their own.
std::vector<Step> every_kind() {
  return {
      step::Key{.code = "KeyS"},
      step::Hold{.code = "ShiftLeft", .mods = {"ctrl", "alt"}},
      step::Delay{.ms = 250},
      step::Dim{},
      step::Brightness{.level = 40},
      step::Click{},
      Media{.file = "cat.mp4", .name = "Cat"},
      step::Run{.path = "C:\\Games\\run.bat", .args = "-x"},
      step::Open{.url = "https://example.org/"},
      step::CloseGame{.force = true},
      step::Block{.keyboard = true},
      step::MouseSpeed{.speed = 3},
      step::MouseWander{},
  };
}

TEST(StepWriter, EveryKindInTheThreeForms) {
  const auto steps = every_kind();
  // Together with the index check in the loop, this makes a kind added without a sample, or a
  // sample out of order, fail before any golden file is compared.
  ASSERT_EQ(steps.size(), step_kind_names.size());
  std::string compact, indented, value;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(steps[i].index(), i);
    // Each step gets a fresh writer over the same string, so the output accumulates while the
    // writer's state starts anew.
    json::Writer c(compact, json::Form::compact);
    write_step_compact(steps[i], c);
    compact += '\n';
    json::Writer p(indented, json::Form::indented);
    write_step_pretty(steps[i], p);
    indented += '\n';
    value += json::json_value_to_string(step_to_value(steps[i]));
    value += '\n';
  }
  testing::expect_golden("steps.compact.txt", compact);
  testing::expect_golden("steps.pretty.txt", indented);
  testing::expect_golden("steps.value.txt", value);
}

// The step must indent from the writer's current depth: one object is already open, so its members
// stand at four spaces and its closing brace at two.
TEST(StepWriter, NestedStepsIndentWithTheirList) {
  Rule r;
  r.steps = {step::Delay{.ms = 1}};
  std::string out;
  json::Writer w(out, json::Form::indented);
  w.begin_object();
  w.key("steps");
  write_step_pretty(r.steps[0], w);
  w.end_object();
  EXPECT_EQ(out, "{\n  \"steps\": {\n    \"kind\": \"delay\",\n    \"ms\": 1\n  }\n}");
}

}  // namespace
}  // namespace zt::records
