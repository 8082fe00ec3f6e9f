/*
 * Builds the texts of JSON errors in two steps: the describers put into words what a reader found,
 * and the builders below them set such a text, or a field or variant name, into a full sentence.
 * The builders leave the line at 0, so the place is filled in later by whoever knows it. Strings
 * from the input that go through the string describer are escaped on the way, while names are put
 * between backquotes as they are.
 */
#include "codec/json/error.hpp"

#include "codec/json/writer.hpp"
#include "core/number_text.hpp"

namespace zt::json {

std::string JsonError::to_string() const {
  if (!is_placed()) return message;
  std::string out = message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

std::string describe_null() {
  return "null";
}

std::string describe_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}

std::string describe_unsigned(std::uint64_t n) {
  std::string out = "integer `";
  append_u64(out, n);
  out += '`';
  return out;
}

std::string describe_negative(std::int64_t n) {
  std::string out = "integer `";
  append_i64(out, n);
  out += '`';
  return out;
}

std::string describe_float(double d) {
  std::string out = "floating point `";
  // The text keeps a float recognisable: 5.0 gives `5.0`, not the `5` of an integer.
  out += shortest_double_text(d);
  out += '`';
  return out;
}

void append_quoted_for_message(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // No byte has the value 0x100, so it can stand for "not a control character" beside the real
    // codes, 0 included.
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7f) {
      control = c;
    } else if (c == 0xc2 && i + 1 < s.size()) {
      // U+0080 to U+009F, the C1 controls, are two bytes: C2 80 to C2 9F.
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        control = next;
        // The pair is one character, so its second byte is consumed here; otherwise it would be
        // written again as a stray byte.
        ++i;
      }
    }
    switch (control) {
      case 0x100:
        // Bytes from 0x80 up are copied one by one, which leaves multi-byte UTF-8 letters whole.
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u{";
        if (control >= 0x10) out += hex[control >> 4];
        out += hex[control & 0xf];
        out += '}';
    }
  }
  out += '"';
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_quoted_for_message(out, s);
  return out;
}

std::string describe_sequence() {
  return "sequence";
}

std::string describe_map() {
  return "map";
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return describe_null();
    case Kind::boolean: return describe_bool(v.as_bool());
    case Kind::unsigned_int: return describe_unsigned(v.as_unsigned());
    case Kind::negative_int: return describe_negative(v.as_negative());
    case Kind::floating: return describe_float(v.as_double());
    case Kind::string: return describe_string(v.as_string());
    case Kind::array: return describe_sequence();
    case Kind::object: return describe_map();
  }
  // Reached only if the kind is none of those listed, since every case above returns.
  return describe_null();
}

namespace {

JsonError joined(std::string_view head, std::string_view found, std::string_view expected) {
  std::string out;
  // ", expected " takes 11 characters, so 12 covers the whole text in one allocation.
  out.reserve(head.size() + found.size() + expected.size() + 12);
  out += head;
  out += found;
  out += ", expected ";
  out += expected;
  return JsonError(std::move(out));
}

// The head brings its own trailing space; the name is not escaped.
JsonError named(std::string_view head, std::string_view name) {
  std::string out(head);
  out += '`';
  out += name;
  out += '`';
  return JsonError(std::move(out));
}

}  // namespace

JsonError invalid_type(std::string_view found, std::string_view expected) {
  return joined("invalid type: ", found, expected);
}

JsonError invalid_value(std::string_view found, std::string_view expected) {
  return joined("invalid value: ", found, expected);
}

JsonError missing_field(std::string_view name) {
  return named("missing field ", name);
}

JsonError duplicate_field(std::string_view name) {
  return named("duplicate field ", name);
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  JsonError e = named("unknown variant ", name);
  // Refers into the error itself, so what is appended below is already part of the value returned.
  std::string& out = e.message;
  if (accepted.empty()) {
    out += ", there are no variants";
    return e;
  }
  out += accepted.size() > 2 ? ", expected one of " : ", expected ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    // Two names are joined by "or", three or more by commas alone: `a` or `b`, but `a`, `b`, `c`.
    if (i > 0) out += accepted.size() == 2 ? " or " : ", ";
    out += '`';
    out += accepted[i];
    out += '`';
  }
  return e;
}

JsonError unknown_variant(std::string_view name, std::initializer_list<std::string_view> accepted) {
  // The span only borrows the list's elements. That is enough, because they live until the call
  // ends and the text is copied into the message before then.
  return unknown_variant(name, std::span<const std::string_view>(accepted.begin(), accepted.size()));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(length);
  out += ", expected ";
  out += expected;
  return JsonError(std::move(out));
}

}  // namespace zt::json
