// Reading JSON text (RFC 8259) in one forward pass, without building a tree.
//
// `JsonTextReader` is the reading state of one document: the text, a forward-only byte position, a
// scratch buffer for strings that hold escapes, and a nesting budget shared by the whole document.
// Its members are the productions of the grammar (strings, numbers, literals, skipping a value) and
// the steps a record reader is made of. A record reader reads one JSON value at the position as its
// record, either an object whose keys name the fields or an array that gives them by position:
//
//   auto form = ZT_TRY(r.enter_record("Sample"));
//   if (form == RecordForm::object) return r.close(form, walk_object(r));
//   return r.close(form, walk_array(r));
//
//   walk_object:                                     walk_array:
//     for (Entry e = Entry::first;; e = Entry::later)   Sample s;  // the default, built first
//       key = ZT_TRY(r.next_key(e)); if (!key) break;   if (!ZT_TRY(r.next_element(Entry::first)))
//       field = match(*key)                               return s;
//       if (filled(field)) return unexpected(             s.a = ZT_TRY(read_u32_text(r));
//           duplicate_field(name(field)));              if (!ZT_TRY(r.next_element(Entry::later)))
//       ZT_TRY(r.colon());                                return s;
//       field ? read it : ZT_TRY(r.skip_value());       s.b = ZT_TRY(read_string_text(r));
//     build the default, fill the empty slots           return s;   // close() runs end_array()
//
// sample_record_for_tests.hpp reads a whole record this way, nested records and a list included.
//
// Every step skips whitespace (space, tab, LF, CR; a byte order mark is not whitespace) before it
// looks at a byte. Every error a member returns is placed, except those a record walk makes itself
// (duplicate or missing field), which `close` places.
//
// Placing: line from 1, column in bytes from 1. An error found at a byte is placed at that byte; an
// error about a whole key or value is placed just behind it; an error at the end of the text is
// placed at its last byte; an empty text gives line 1, column 0.
//
// A reader belongs to one call on one thread. The text must be valid UTF-8 (callers make it so) and
// must outlive the reader.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/json/error.hpp"

namespace zt::json {

// The shape a record takes in the text.
enum class RecordForm : std::uint8_t { object, array };

// Which entry of an object or element of an array a step is about to read.
enum class Entry : std::uint8_t { first, later };

// The three classes of JSON numbers. A number with a sign, fraction or exponent, and an integer out
// of the 64-bit ranges, is a float; so is "-0".
enum class NumberClass : std::uint8_t { unsigned_int, negative_int, floating };

struct Number {
  NumberClass kind = NumberClass::unsigned_int;
  std::uint64_t unsigned_value = 0;  // when unsigned_int
  std::int64_t negative_value = 0;   // when negative_int (always below 0)
  double float_value = 0;            // when floating: correctly rounded, finite
  std::string_view text;             // the number as written

  // "integer `5`", "integer `-1`" or "floating point `5.0`".
  [[nodiscard]] std::string describe() const;
  // The nearest double of any class.
  [[nodiscard]] double as_double() const;
};

class JsonTextReader {
 public:
  // Arrays and objects entered by records, lists, maps and the value parser may nest 127 deep.
  static constexpr std::uint8_t initial_budget = 128;

  explicit JsonTextReader(std::string_view text) : text_(text) {}
  // The reader keeps a view: a temporary text would be gone before the first byte is read.
  template <typename S>
  requires std::same_as<S, std::string>
  explicit JsonTextReader(S&&) = delete;
  JsonTextReader(const JsonTextReader&) = delete;
  JsonTextReader& operator=(const JsonTextReader&) = delete;

  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::uint8_t budget() const { return budget_; }

  // Skips whitespace and gives the byte at the position, not consumed; nullopt at the end.
  [[nodiscard]] std::optional<char> peek() {
    skip_whitespace();
    if (pos_ == text_.size()) return std::nullopt;
    return text_[pos_];
  }

  // ---- Placing errors

  // At the byte at the position; at the end of the text at its last byte.
  [[nodiscard]] JsonError error_here(std::string_view message) const;
  // Just behind what was read so far.
  [[nodiscard]] JsonError error_behind(std::string_view message) const;
  // An error not yet placed is placed just behind what was read; a placed one is kept.
  [[nodiscard]] JsonError place(JsonError error) const;

  // ---- Whole document

  // After the root value: skips whitespace; any byte left fails with "trailing characters" there.
  [[nodiscard]] TextResult<void> end_document();

  // ---- Nesting budget

  // At `[` or `{`: takes one level and consumes the byte. With one level left, fails with "recursion
  // limit exceeded" at the opening byte and consumes nothing.
  [[nodiscard]] TextResult<void> enter_level();
  // Gives back the level `enter_level` took.
  void leave_level() { ++budget_; }

  // ---- Productions of single values. Each expects the position at the value's first byte (as
  // `peek` leaves it) and leaves it just behind the value.

  // At `"`. Escapes are decoded into the scratch buffer; a string without escapes is a view into the
  // text. The view lives until the next string read or skip. Messages: "EOF while parsing a string",
  // "invalid escape", "unexpected end of hex escape", "lone leading surrogate in hex escape", the
  // control-character message.
  [[nodiscard]] TextResult<std::string_view> read_string();
  // At `-` or a digit. Messages: "invalid number", "EOF while parsing a value", "number out of range"
  // (a float beyond the range of a double).
  [[nodiscard]] TextResult<Number> read_number();
  // At `t` or `f`; at `n`. Messages: "expected ident", "EOF while parsing a value".
  [[nodiscard]] TextResult<bool> read_bool();
  [[nodiscard]] TextResult<void> read_null();

  // Skips whitespace, then scans one value of any kind and drops it. Nested arrays and objects are
  // tracked on a stack in the scratch buffer, not on the budget, so any depth passes. Inside, `\u`
  // needs only its four hex digits and numbers are checked for form but not converted. Messages:
  // those of the grammar, "EOF while parsing a value" at the end, "expected value" at a byte that
  // starts no value.
  [[nodiscard]] TextResult<void> skip_value();

  // The invalid-type error for the value at the position (after `peek`), naming what was found:
  // scans a scalar to name it ("string \"x\"", "integer `5`", "null", ...) and places the error
  // behind it; an array or object ("sequence", "map") is not entered and the error is placed at its
  // opening byte with `compound`, and behind the last byte read before it with `single_value`
  // (`{"id":[1]}` wanting a string fails at column 6); lists and maps meeting the other bracket use
  // `single_value` too (`{"steps":{}}` wanting a sequence fails at column 9). A malformed scalar
  // gives the grammar's error instead; a byte that starts no value gives "expected value".
  enum class Wanted : std::uint8_t { compound, single_value };
  [[nodiscard]] JsonError invalid_type_here(std::string_view expected, Wanted wanted = Wanted::compound);

  // ---- Steps of a record

  // Record entry. Skips whitespace; `{` gives the object form, `[` the array form, after taking a
  // level (`enter_level`). The end of the text fails with "EOF while parsing a value"; another value
  // with the invalid-type error expecting "struct <record_name>". Follow with `close`.
  [[nodiscard]] TextResult<RecordForm> enter_record(std::string_view record_name);

  // Next key of the object walk. Gives the key (decoded; a view as `read_string` gives), or nullopt
  // when `}` ends the walk (not consumed). Messages: "EOF while parsing an object"; for the first
  // entry "key must be a string"; for later ones "expected `,` or `}`", and after the comma "trailing
  // comma" (at `}`), "EOF while parsing a value", "key must be a string".
  [[nodiscard]] TextResult<std::optional<std::string_view>> next_key(Entry entry);
  // The colon after a key. Messages: "EOF while parsing an object", "expected `:`".
  [[nodiscard]] TextResult<void> colon();
  // End of an object: consumes `}`. Messages: "trailing comma" (at a `,`), "trailing characters" (any
  // other byte), "EOF while parsing an object".
  [[nodiscard]] TextResult<void> end_object();

  // Next element of an array. Gives true when an element starts at the position, false when `]`
  // ends the array (not consumed). Messages: "EOF while parsing a list"; for later elements "expected
  // `,` or `]`", and after the comma "trailing comma" (at `]`), "EOF while parsing a value".
  [[nodiscard]] TextResult<bool> next_element(Entry entry);
  // End of an array: consumes `]`. A `,` then `]` fails with "trailing comma"; a `,` then anything
  // else, or any other byte, with "trailing characters" (so extra elements of a record's array form
  // fail so); the end of the text with "EOF while parsing a list".
  [[nodiscard]] TextResult<void> end_array();

  // Closes a form entered by `enter_record`, `enter_sequence`, `enter_map` or `enter_level`: gives
  // the level back, then runs the closing step (`end_object` or `end_array`) even when the form
  // failed. The form's error wins over the closing step's; an unplaced form error is placed behind
  // what the closing step read (after the whitespace it skipped).
  template <typename T>
  [[nodiscard]] TextResult<T> close(RecordForm form, TextResult<T> result) {
    leave_level();
    TextResult<void> end = form == RecordForm::object ? end_object() : end_array();
    if (!result) return std::unexpected(place(std::move(result).error()));
    if (!end) return std::unexpected(std::move(end).error());
    return result;
  }

  // ---- Steps of lists and maps

  // List entry: skips whitespace; `[` is entered with a level. The end of the text fails with "EOF
  // while parsing a value", another value with the invalid-type error expecting "a sequence" (placed
  // behind the last byte read before it, a `{` included). Walk
  // with `next_element`, finish with `close(RecordForm::array, ...)`.
  [[nodiscard]] TextResult<void> enter_sequence();
  // Map entry: the same with `{` and "a map". Walk with `next_key` and `colon`, finish with
  // `close(RecordForm::object, ...)`.
  [[nodiscard]] TextResult<void> enter_map();

 private:
  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

  [[nodiscard]] JsonError error_at(std::size_t byte, std::string_view message) const;
  [[nodiscard]] TextResult<bool> object_entry(Entry entry);
  [[nodiscard]] TextResult<void> enter_container(char open, std::string_view expected);
  [[nodiscard]] TextResult<Number> scan_number(bool convert);
  [[nodiscard]] TextResult<void> literal(std::string_view word);
  [[nodiscard]] TextResult<char32_t> hex_escape();
  [[nodiscard]] TextResult<void> decode_escape();
  [[nodiscard]] TextResult<void> skip_string();
  [[nodiscard]] TextResult<void> skip_scalar();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  std::uint8_t budget_ = initial_budget;
};

}  // namespace zt::json
