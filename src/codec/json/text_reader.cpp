/*
 * Reads JSON text in one forward pass over a single position, checking the grammar as it goes and
 * building no tree. `peek()` puts the position on the next byte that matters, and the steps that
 * read a value assume their caller has done so. Entering a level spends nesting budget and steps
 * over the bracket; the entry steps then say whether another key or element follows, and leave the
 * closing bracket unread. The scratch buffer is shared: it holds decoded strings, and open
 * brackets while a value is skipped. Lines and columns are counted only when an error is built.
 */
#include "codec/json/text_reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "core/utf8.hpp"

namespace zt::json {
namespace {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a string scan must stop at: the closing quote, a backslash and the raw control bytes that
// RFC 8259 section 7 forbids inside strings.
constexpr bool ends_plain_run(char c) {
  // The cast matters where `char` is signed: the UTF-8 byte 0xD0 would be -48, below 0x20, and end
  // the run. 0x7F passes.
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// Whether a well-formed number that std::from_chars found out of range is too large (rather than too
// small): the power of ten of its first significant digit is at least 0.
bool is_large(std::string_view number) {
  // Expects the text of a number that `scan_number` has already checked, so a digit follows every
  // sign, point and `e`. A double goes out of range only far above or far below 1, so comparing
  // the power with 0 is enough: `1e400` gives 0 + 400 and is large, `0.05e-400` gives -2 - 400 and
  // is small.
  std::size_t i = number[0] == '-' ? 1 : 0;
  std::int64_t first_digit_power = 0;
  bool seen_significant = false;
  std::int64_t integer_digits = 0;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (seen_significant || number[i] != '0') {
      seen_significant = true;
      ++integer_digits;
    }
  }
  if (seen_significant) {
    first_digit_power = integer_digits - 1;
  }
  if (i < number.size() && number[i] == '.') {
    ++i;
    std::int64_t place = -1;
    for (; i < number.size() && is_digit(number[i]); ++i, --place) {
      if (!seen_significant && number[i] != '0') {
        seen_significant = true;
        first_digit_power = place;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    constexpr std::int64_t cap = std::int64_t{1} << 40;  // far beyond any double's exponent
    for (; i < number.size(); ++i) {
      // Digits past the cap are read but not added, so no length of exponent overflows the
      // integer.
      if (exponent < cap) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return first_digit_power + exponent >= 0;
}

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case NumberClass::unsigned_int: return describe_unsigned(unsigned_value);
    case NumberClass::negative_int: return describe_negative(negative_value);
    case NumberClass::floating: break;
  }
  return describe_float(float_value);
}

double Number::as_double() const {
  switch (kind) {
    // Exact up to 2^53; larger integers are rounded where needed, 2^64-1 to 2^64.
    case NumberClass::unsigned_int: return static_cast<double>(unsigned_value);
    case NumberClass::negative_int: return static_cast<double>(negative_value);
    case NumberClass::floating: break;
  }
  return float_value;
}

// ---- Placing errors

JsonError JsonTextReader::error_at(std::size_t byte, std::string_view message) const {
  if (text_.empty()) return JsonError(std::string(message), 1, 0);
  // An end of input is reported on the last byte: `[1,` fails at position 3, is moved to byte 2
  // and gets column 3.
  if (byte >= text_.size()) byte = text_.size() - 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < byte; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError(std::string(message), line, byte - line_start + 1);
}

JsonError JsonTextReader::error_here(std::string_view message) const {
  return error_at(pos_, message);
}

JsonError JsonTextReader::error_behind(std::string_view message) const {
  return place(JsonError(std::string(message)));
}

JsonError JsonTextReader::place(JsonError error) const {
  // A place set deeper down is kept, so an error can pass through several callers without moving
  // outward.
  if (error.is_placed()) return error;
  // Behind the last byte read: a line break read last puts the error at the start of the next line.
  error.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_; ++i) {
    if (text_[i] == '\n') {
      ++error.line;
      line_start = i + 1;
    }
  }
  // No 1 is added here, unlike in `error_at`: the column is that of the last byte read. In
  // `[1e400]` the position behind the number is 6, so this gives 6 where `error_here` would give
  // 7.
  error.column = pos_ - line_start;
  return error;
}

// ---- Whole document and nesting

TextResult<void> JsonTextReader::end_document() {
  if (peek()) return std::unexpected(error_here(message::trailing_characters));
  return {};
}

TextResult<void> JsonTextReader::enter_level() {
  // Refuses at 1, so the budget does not reach 0, and with the position still on the bracket,
  // which the error names.
  if (budget_ == 1) return std::unexpected(error_here(message::recursion_limit));
  --budget_;
  ++pos_;
  return {};
}

// ---- Strings

TextResult<std::string_view> JsonTextReader::read_string() {
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !ends_plain_run(text_[pos_])) ++pos_;
  if (at_end()) return std::unexpected(error_here(message::eof_string));
  // Without escapes the result is a view straight into the text, with no copy. For `"abc"` at
  // position 0, `start` is 1 and the position ends at 5, so the length is 5 - 1 - 1 = 3.
  if (text_[pos_] == '"') {
    ++pos_;
    return text_.substr(start, pos_ - 1 - start);
  }
  // Escapes or a control byte: decode into the scratch buffer from here on.
  scratch_.assign(text_, start, pos_ - start);
  for (;;) {
    // Empty on the first pass, which begins on the byte that stopped the scan above. For `a\nb`
    // the buffer starts as `a`, the escape adds a line feed, the next run adds `b`.
    std::size_t run = pos_;
    while (pos_ < text_.size() && !ends_plain_run(text_[pos_])) ++pos_;
    scratch_.append(text_, run, pos_ - run);
    if (at_end()) return std::unexpected(error_here(message::eof_string));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      // This view lasts only until the scratch buffer is used again, by another escaped string or
      // by `skip_value`.
      return std::string_view(scratch_);
    }
    if (c != '\\') return std::unexpected(error_here(message::control_character));
    ++pos_;
    if (auto decoded = decode_escape(); !decoded) return std::unexpected(std::move(decoded).error());
  }
}

// Four hex digits of a `\u` escape, the position just behind the `u`.
TextResult<char32_t> JsonTextReader::hex_escape() {
  char32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error_here(message::eof_string));
    const int digit = hex_digit(text_[pos_]);
    if (digit < 0) return std::unexpected(error_here(message::invalid_escape));
    // `20ac` runs through 2, 32, 522 to 8364, which is U+20AC.
    code = code * 16 + static_cast<char32_t>(digit);
    ++pos_;
  }
  return code;
}

// One escape, the position just behind the backslash; appends what it stands for to the scratch.
TextResult<void> JsonTextReader::decode_escape() {
  if (at_end()) return std::unexpected(error_here(message::eof_string));
  const char c = text_[pos_];
  char simple = 0;
  switch (c) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error_here(message::invalid_escape));
  }
  ++pos_;
  if (c != 'u') {
    scratch_ += simple;
    return {};
  }
  auto lead = hex_escape();
  if (!lead) return std::unexpected(std::move(lead).error());
  char32_t code = *lead;
  // A trailing surrogate with no leading one before it. The position is behind the four digits, so
  // the error is put on the last of them.
  if (code >= 0xDC00 && code <= 0xDFFF)
    return std::unexpected(error_at(pos_ - 1, message::lone_leading_surrogate));
  if (code >= 0xD800 && code <= 0xDBFF) {
    // RFC 8259 section 7: a character above U+FFFF is a pair of escapes, leading surrogate first.
    for (char want : {'\\', 'u'}) {
      if (at_end()) return std::unexpected(error_here(message::eof_string));
      if (text_[pos_] != want) return std::unexpected(error_here(message::unexpected_end_of_hex_escape));
      ++pos_;
    }
    auto trail = hex_escape();
    if (!trail) return std::unexpected(std::move(trail).error());
    if (*trail < 0xDC00 || *trail > 0xDFFF) {
      return std::unexpected(error_at(pos_ - 1, message::lone_leading_surrogate));
    }
    code = 0x10000 + ((code - 0xD800) << 10) + (*trail - 0xDC00);
  }
  append_utf8(scratch_, code);
  return {};
}

// A string inside a skipped value: the same grammar, nothing decoded, `\u` needs only hex digits.
TextResult<void> JsonTextReader::skip_string() {
  // Leaves the scratch buffer alone, which `skip_value` depends on: its stack of open brackets
  // lives there while keys and strings are skipped.
  ++pos_;
  for (;;) {
    while (pos_ < text_.size() && !ends_plain_run(text_[pos_])) ++pos_;
    if (at_end()) return std::unexpected(error_here(message::eof_string));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return std::unexpected(error_here(message::control_character));
    ++pos_;
    if (at_end()) return std::unexpected(error_here(message::eof_string));
    switch (text_[pos_]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': ++pos_; break;
      case 'u': {
        ++pos_;
        auto code = hex_escape();
        if (!code) return std::unexpected(std::move(code).error());
        break;
      }
      default: return std::unexpected(error_here(message::invalid_escape));
    }
  }
}

// ---- Numbers

TextResult<Number> JsonTextReader::read_number() {
  return scan_number(true);
}

// RFC 8259 section 6: [ "-" ] ( "0" / digit1-9 *digit ) [ "." 1*digit ] [ ( "e" / "E" ) [ "+" / "-" ]
// 1*digit ].
TextResult<Number> JsonTextReader::scan_number(bool convert) {
  // The position must be on `-` or a digit. With `convert` false the grammar is checked and the
  // class found, but a float gets no value.
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto digit_due = [&]() -> TextResult<void> {
    if (at_end()) return std::unexpected(error_here(message::eof_value));
    if (!is_digit(text_[pos_])) return std::unexpected(error_here(message::invalid_number));
    return {};
  };
  if (auto due = digit_due(); !due) return std::unexpected(std::move(due).error());

  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    // `01` is refused here; `0x10` is not, it reads as 0 and leaves the `x` for the caller to
    // refuse.
    if (pos_ < text_.size() && is_digit(text_[pos_]))
      return std::unexpected(error_here(message::invalid_number));
  } else {
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // True when `magnitude * 10 + digit` would pass 2^64-1. At 1844674407370955161 a 5 still
      // fits and a 6 does not. The digits go on being consumed, but `magnitude` has no meaning
      // once `overflow` is set.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
  }
  bool is_integer = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_integer = false;
    ++pos_;
    if (auto due = digit_due(); !due) return std::unexpected(std::move(due).error());
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_integer = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (auto due = digit_due(); !due) return std::unexpected(std::move(due).error());
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }

  Number n;
  n.text = text_.substr(start, pos_ - start);
  constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
  if (is_integer && !overflow && !negative) {
    n.kind = NumberClass::unsigned_int;
    n.unsigned_value = magnitude;
    return n;
  }
  // Of the integers that fit, only those with a minus sign are left. Zero is excluded so that `-0`
  // becomes a float and keeps its sign; beyond 2^63 the number becomes a float too.
  if (is_integer && !overflow && magnitude != 0 && magnitude <= most_negative) {
    n.kind = NumberClass::negative_int;
    // 2^63 has no positive `int64_t` to negate, so the minimum is named outright.
    n.negative_value = magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
    return n;
  }
  n.kind = NumberClass::floating;
  // A skipped number is not held to the range of a double: `1e400` passes.
  if (!convert) return n;
  // std::from_chars rounds correctly; it reports both overflow and underflow as out of range.
  auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), n.float_value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (is_large(n.text)) return std::unexpected(error_behind(message::number_out_of_range));
    // `from_chars` leaves the value unset when out of range, so the signed zero is stored here:
    // `-1e-400` becomes -0.0.
    n.float_value = negative ? -0.0 : 0.0;
  }
  return n;
}

// ---- Literals

TextResult<void> JsonTextReader::literal(std::string_view word) {
  ++pos_;  // the first letter, already seen
  // A mismatch is reported on the differing byte: `nulx` on the `x`. What follows the word is left
  // to the next step.
  for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
    if (at_end()) return std::unexpected(error_here(message::eof_value));
    if (text_[pos_] != word[i]) return std::unexpected(error_here(message::expected_ident));
  }
  return {};
}

TextResult<bool> JsonTextReader::read_bool() {
  const bool value = text_[pos_] == 't';
  if (auto r = literal(value ? "true" : "false"); !r) return std::unexpected(std::move(r).error());
  return value;
}

TextResult<void> JsonTextReader::read_null() {
  return literal("null");
}

// ---- Skipping

TextResult<void> JsonTextReader::skip_scalar() {
  switch (text_[pos_]) {
    case '"': return skip_string();
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: break;
  }
  if (text_[pos_] == '-' || is_digit(text_[pos_])) {
    auto n = scan_number(false);
    if (!n) return std::unexpected(std::move(n).error());
    return {};
  }
  return std::unexpected(error_here(message::expected_value));
}

// Works without recursion: neither the call stack nor the nesting budget is spent, whatever the
// depth. It clears the scratch buffer, so a key view that points there is dead from here on. For
// `[1,{"a":[]}]` the buffer goes `[`, `[{`, `[` and empty, where the loop returns.
TextResult<void> JsonTextReader::skip_value() {
  // The scratch buffer holds the open brackets, innermost last.
  scratch_.clear();
  for (;;) {
    // A value is due.
    auto c = peek();
    if (!c) return std::unexpected(error_here(message::eof_value));
    bool opened = false;
    if (*c == '[') {
      ++pos_;
      auto more = next_element(Entry::first);
      if (!more) return std::unexpected(std::move(more).error());
      // The bracket is stacked only if an element follows. An empty container is a finished value,
      // so `opened` keeps it from `skip_scalar`.
      if (*more) {
        scratch_ += '[';
        continue;
      }
      ++pos_;  // the `]`
      opened = true;
    } else if (*c == '{') {
      ++pos_;
      auto more = object_entry(Entry::first);
      if (!more) return std::unexpected(std::move(more).error());
      if (*more) {
        // Key and colon are passed here, so that the top of the outer loop finds a value due in
        // both kinds of container.
        if (auto s = skip_string(); !s) return std::unexpected(std::move(s).error());
        if (auto s = colon(); !s) return std::unexpected(std::move(s).error());
        scratch_ += '{';
        continue;
      }
      ++pos_;  // the `}`
      opened = true;
    }
    if (!opened) {
      if (auto s = skip_scalar(); !s) return std::unexpected(std::move(s).error());
    }
    // A value has ended: close the containers it ends, until one has another entry.
    for (;;) {
      if (scratch_.empty()) return {};
      if (scratch_.back() == '[') {
        auto more = next_element(Entry::later);
        if (!more) return std::unexpected(std::move(more).error());
        if (*more) break;
      } else {
        auto more = object_entry(Entry::later);
        if (!more) return std::unexpected(std::move(more).error());
        if (*more) {
          if (auto s = skip_string(); !s) return std::unexpected(std::move(s).error());
          if (auto s = colon(); !s) return std::unexpected(std::move(s).error());
          break;
        }
      }
      ++pos_;  // the closing bracket
      scratch_.pop_back();
    }
  }
}

// ---- Invalid type

JsonError JsonTextReader::invalid_type_here(std::string_view expected, Wanted wanted) {
  // Reads the value that is in the way, so the message can describe it. If that value is itself
  // malformed, its own error is returned instead.
  auto c = peek();
  if (!c) return error_here(message::eof_value);
  std::string found;
  switch (*c) {
    case 'n': {
      if (auto r = read_null(); !r) return std::move(r).error();
      found = describe_null();
      break;
    }
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::move(b).error();
      found = describe_bool(*b);
      break;
    }
    case '"': {
      auto s = read_string();
      if (!s) return std::move(s).error();
      found = describe_string(*s);
      break;
    }
    case '[':
    case '{': {
      // Containers are not read, only named, so the position stays on the bracket. `error_behind`
      // then gives the column before the bracket, `error_here` the bracket's own. Taking only the
      // message text leaves the placing to them.
      const std::string message =
          invalid_type(*c == '[' ? describe_sequence() : describe_map(), expected).message;
      return wanted == Wanted::single_value ? error_behind(message) : error_here(message);
    }
    default: {
      if (*c != '-' && !is_digit(*c)) return error_here(message::expected_value);
      auto n = read_number();
      if (!n) return std::move(n).error();
      found = n->describe();
    }
  }
  return place(invalid_type(found, expected));
}

// ---- Records

TextResult<RecordForm> JsonTextReader::enter_record(std::string_view record_name) {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_value));
  if (*c != '{' && *c != '[') {
    std::string expected = "struct ";
    expected += record_name;
    return std::unexpected(invalid_type_here(expected));
  }
  if (auto level = enter_level(); !level) return std::unexpected(std::move(level).error());
  // `c` is a copy, so it still holds the bracket after `enter_level` has stepped past it.
  return *c == '{' ? RecordForm::object : RecordForm::array;
}

// Whether a key starts at the position (true, at its `"`) or `}` ends the object (false).
TextResult<bool> JsonTextReader::object_entry(Entry entry) {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_object));
  // Not consumed: the closing step, or `skip_value`, steps over the `}`.
  if (*c == '}') return false;
  if (entry == Entry::later) {
    if (*c != ',') return std::unexpected(error_here(message::expected_object_comma));
    ++pos_;
    c = peek();
    if (!c) return std::unexpected(error_here(message::eof_value));
    if (*c == '}') return std::unexpected(error_here(message::trailing_comma));
  }
  if (*c != '"') return std::unexpected(error_here(message::key_must_be_a_string));
  return true;
}

TextResult<std::optional<std::string_view>> JsonTextReader::next_key(Entry entry) {
  auto more = object_entry(entry);
  if (!more) return std::unexpected(std::move(more).error());
  if (!*more) return std::nullopt;
  auto key = read_string();
  if (!key) return std::unexpected(std::move(key).error());
  return *key;
}

TextResult<void> JsonTextReader::colon() {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_object));
  if (*c != ':') return std::unexpected(error_here(message::expected_colon));
  ++pos_;
  return {};
}

TextResult<void> JsonTextReader::end_object() {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_object));
  if (*c == '}') {
    ++pos_;
    return {};
  }
  return std::unexpected(error_here(*c == ',' ? message::trailing_comma : message::trailing_characters));
}

TextResult<bool> JsonTextReader::next_element(Entry entry) {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_list));
  if (*c == ']') return false;
  if (entry == Entry::later) {
    if (*c != ',') return std::unexpected(error_here(message::expected_list_comma));
    ++pos_;
    c = peek();
    if (!c) return std::unexpected(error_here(message::eof_value));
    if (*c == ']') return std::unexpected(error_here(message::trailing_comma));
  }
  // Says only that something follows; `[1,,2]` is refused by whatever reads the element.
  return true;
}

TextResult<void> JsonTextReader::end_array() {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_list));
  if (*c == ']') {
    ++pos_;
    return {};
  }
  // Elements are left over. The comma is passed first, so `,]` is reported as a trailing comma and
  // `,4` as trailing characters at the `4`.
  if (*c == ',') {
    ++pos_;
    if (peek() == ']') return std::unexpected(error_here(message::trailing_comma));
  }
  return std::unexpected(error_here(message::trailing_characters));
}

// ---- Lists and maps

TextResult<void> JsonTextReader::enter_container(char open, std::string_view expected) {
  auto c = peek();
  if (!c) return std::unexpected(error_here(message::eof_value));
  // `{` where a list is wanted, or `[` where a map is, is a mismatch like any single value's: placed
  // behind the last byte read before the bracket.
  if (*c != open) return std::unexpected(invalid_type_here(expected, Wanted::single_value));
  // The bracket matched, so the level can be entered; on a mismatch no budget was spent.
  return enter_level();
}

TextResult<void> JsonTextReader::enter_sequence() {
  return enter_container('[', "a sequence");
}

TextResult<void> JsonTextReader::enter_map() {
  return enter_container('{', "a map");
}

}  // namespace zt::json
