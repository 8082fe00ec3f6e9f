// Table-driven checks shared by the reader tests: every row is read from text, from an owned value
// and from a borrowed one, and the borrowed tree must come back unchanged.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/json/parse.hpp"
#include "codec/read/readers.hpp"
#include "codec/records/descriptors.hpp"

namespace zt::read::testing {

// What a reader gives: a record (built when checked, since defaults translate) or a failure, written
// as `JsonError::to_string` shows it.
template <class R>
struct Outcome {
  std::function<R()> record;
  std::string error;
};

template <class R>
Outcome<R> gives(std::function<R()> record) {
  return {std::move(record), {}};
}
// The default record with one edit.
template <class R>
Outcome<R> with(void (*edit)(R&)) {
  return gives<R>([edit] {
    R r = records::Describe<R>::make_default();
    edit(r);
    return r;
  });
}

template <class R>
Outcome<R> gives_default() {
  return {[] { return records::Describe<R>::make_default(); }, {}};
}
template <class R>
Outcome<R> fails(std::string message) {
  return {{}, std::move(message)};
}

template <class R>
struct Case {
  std::string input;
  Outcome<R> text;
  // The value readers' outcome where it differs from the text reader's (the documented
  // divergences); by default the same record, or the same message without its position.
  std::optional<Outcome<R>> values{};
  // The input is not a JSON document, so only the text reader can be asked.
  bool text_only = false;
};

inline std::string without_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

template <class R>
ReadResult<R> whole_text(std::string_view text) {
  json::JsonTextReader r(text);
  auto record = read_text<R>(r);
  if (!record) return record;
  if (auto end = r.end_document(); !end) return std::unexpected(std::move(end).error());
  return record;
}

template <class R>
void expect_outcome(const ReadResult<R>& got, const Outcome<R>& want, const std::string& what) {
  if (want.record) {
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().to_string();
    EXPECT_TRUE(*got == want.record()) << what << ": another record";
  } else {
    ASSERT_FALSE(got.has_value()) << what << ": read, but should fail with " << want.error;
    EXPECT_EQ(got.error().to_string(), want.error) << what;
  }
}

// Borrowed readers exist for the settings records only.
template <class R>
concept HasBorrowedReader = !std::is_same_v<R, records::GameInfo> && !std::is_same_v<R, records::TwitchToken>;

template <class R>
void run_cases(const std::vector<Case<R>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    expect_outcome<R>(whole_text<R>(c.input), c.text, "text");
    if (c.text_only) continue;
    auto tree = json::parse_json(c.input);
    ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
    Outcome<R> want = c.values ? *c.values : c.text;
    if (!c.values && !want.record) want.error = without_position(want.error);
    expect_outcome<R>(read_value<R>(*tree), want, "owned");
    if constexpr (HasBorrowedReader<R>) {
      const json::Value before = *tree;
      expect_outcome<R>(read_value_ref<R>(*tree), want, "borrowed");
      EXPECT_TRUE(*tree == before) << "the borrowed tree changed";
    }
  }
}

}  // namespace zt::read::testing
