/*
 * Turns JSON text into a `Value` tree by recursive descent over a shared `JsonTextReader`, which
 * owns the position, the nesting budget and the placing of errors. `value()` looks at the next
 * byte and picks the reader call or the container function for it; the container functions call
 * `value()` again for what they hold. The first failure is passed straight up, so no partial tree
 * comes back. `parse_json` adds the check that nothing follows the value.
 */
#include "codec/json/parse.hpp"

#include <string>
#include <utility>

namespace zt::json {
namespace {

// One function per production of RFC 8259's value grammar. Recursion is bounded by the reader's
// nesting budget (127 levels), never by the input.
class ValueParser {
 public:
  ValueParser(JsonTextReader& r, DuplicateKeys duplicates) : r_(r), duplicates_(duplicates) {}

  TextResult<Value> value() {
    auto c = r_.peek();
    if (!c) return std::unexpected(r_.error_here(message::eof_value));
    switch (*c) {
      case '{': return object();
      case '[': return array();
      case '"': {
        auto s = r_.read_string();
        if (!s) return std::unexpected(std::move(s).error());
        // Copied, because the view may point into the reader's scratch buffer, which a later
        // string overwrites.
        return Value(std::string(*s));
      }
      case 't':
      case 'f': {
        auto b = r_.read_bool();
        if (!b) return std::unexpected(std::move(b).error());
        return Value(*b);
      }
      case 'n': {
        if (auto n = r_.read_null(); !n) return std::unexpected(std::move(n).error());
        return Value(nullptr);
      }
      default: break;
    }
    // Tested before `number()`, so that `+1` or `.5` fails as an expected value and not as an
    // invalid number.
    if (*c == '-' || (*c >= '0' && *c <= '9')) return number();
    return std::unexpected(r_.error_here(message::expected_value));
  }

 private:
  TextResult<Value> number() {
    auto n = r_.read_number();
    if (!n) return std::unexpected(std::move(n).error());
    switch (n->kind) {
      case NumberClass::unsigned_int: return Value(n->unsigned_value);
      case NumberClass::negative_int: return Value(n->negative_value);
      case NumberClass::floating: break;
    }
    return Value(n->float_value);
  }

  TextResult<Value> array() {
    if (auto level = r_.enter_level(); !level) return std::unexpected(std::move(level).error());
    // `elements()` runs first, as an argument, and stops on the `]`; `close` then gets its result,
    // good or failed.
    return r_.close(RecordForm::array, elements());
  }

  TextResult<Value> elements() {
    Array items;
    for (Entry e = Entry::first;; e = Entry::later) {
      auto more = r_.next_element(e);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return Value(std::move(items));
      auto item = value();
      if (!item) return std::unexpected(std::move(item).error());
      items.push_back(std::move(*item));
    }
  }

  TextResult<Value> object() {
    if (auto level = r_.enter_level(); !level) return std::unexpected(std::move(level).error());
    return r_.close(RecordForm::object, members());
  }

  TextResult<Value> members() {
    Object members;
    for (Entry e = Entry::first;; e = Entry::later) {
      auto key = r_.next_key(e);
      if (!key) return std::unexpected(std::move(key).error());
      if (!*key) return Value(std::move(members));
      // The key is a view into the text or the scratch buffer: take the member's place now, before
      // reading the value reuses the buffer. Writers emit keys in order, so the end is the usual place.
      Object::iterator slot;
      // Strictly greater than the last key means new and last, so the hint is exact. An equal key
      // fails this test and reaches `try_emplace`, which finds duplicates: after `z`, `a`, a
      // second `z` goes there.
      if (members.empty() || members.rbegin()->first < **key) {
        slot = members.emplace_hint(members.end(), std::string(**key), Value());
      } else {
        auto [found, inserted] = members.try_emplace(std::string(**key));
        if (!inserted && duplicates_ == DuplicateKeys::refuse) return std::unexpected(duplicate_key(**key));
        slot = found;
      }
      if (auto c = r_.colon(); !c) return std::unexpected(std::move(c).error());
      auto item = value();
      if (!item) return std::unexpected(std::move(item).error());
      // Nothing else is put into this map since `slot` was taken. For a kept duplicate this
      // replaces the earlier value: `{"a":1,"a":2}` ends with 2.
      slot->second = std::move(*item);
    }
  }

  JsonTextReader& r_;
  DuplicateKeys duplicates_;
};

}  // namespace

JsonError duplicate_key(std::string_view key) {
  std::string text = "duplicate key `";
  text += key;
  text += '`';
  return JsonError(std::move(text));
}

TextResult<Value> read_value_text(JsonTextReader& r, DuplicateKeys duplicates) {
  return ValueParser(r, duplicates).value();
}

TextResult<Value> parse_json(std::string_view text, DuplicateKeys duplicates) {
  JsonTextReader r(text);
  auto v = read_value_text(r, duplicates);
  if (!v) return v;
  if (auto end = r.end_document(); !end) return std::unexpected(std::move(end).error());
  return v;
}

}  // namespace zt::json
