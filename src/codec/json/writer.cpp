/*
 * Appends JSON text to a buffer owned by the caller. Free functions write single literals, and the
 * writer class puts commas, line breaks and indentation around them. It keeps a stack with one
 * frame per open container, and the frame remembers whether a member has been written, which
 * decides the comma. A value first passes through before_value, which either completes a pending
 * key or writes the separator itself; whole trees are walked recursively through the same calls.
 */
#include "codec/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/number_text.hpp"

namespace zt::json {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, UTF-8 bytes would be negative where char is signed and would pass for
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending plain bytes must go out before the escape to keep the order; the run may be
    // empty, as between two adjacent quotes.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text, run);
  out += '"';
}

void append_u64(std::string& out, std::uint64_t n) {
  // The longest results take 20 characters, a sign included, so the conversion always fits and its
  // error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The two numbers bound the decimal exponents written without an exponent part: 1e15 is written
  // in full and 1e16 as 1e+16; 1e-5 gives 0.00001 and 1e-6 stays 1e-6.
  out += layout_decimal(shortest_digits(d), -5, 15, true);
}

void append_f32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  // The digits are sought for the float itself, so 0.6f gives 0.6; widened to a double first, it
  // would give 0.6000000238418579.
  out += layout_decimal(shortest_digits(f), -6, 12, true);
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // key() has already written the comma and the indentation, so the value follows directly. The
  // flag is cleared so that the next value is not taken for this key's.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  Frame& top = frames_.back();
  if (top.has_members) out_ += ',';
  if (form_ == Form::indented) newline_indent(frames_.size());
  top.has_members = true;
}

void Writer::open(char bracket, bool is_object) {
  // This must come before the push: the bracket is a member of the enclosing container and takes
  // that container's comma and depth.
  before_value();
  out_ += bracket;
  frames_.push_back(Frame{is_object, false});
}

void Writer::close(char bracket) {
  // The flag is read before the frame is popped. The closing bracket then lines up with the
  // parent's depth, and an empty container stays on one line as [] or {}.
  const bool had_members = frames_.back().has_members;
  frames_.pop_back();
  if (form_ == Form::indented && had_members) newline_indent(frames_.size());
  out_ += bracket;
}

void Writer::begin_object() { open('{', true); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('[', false); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  // A container must be open here, since back() needs a non-empty stack.
  Frame& top = frames_.back();
  if (top.has_members) out_ += ',';
  if (form_ == Form::indented) newline_indent(frames_.size());
  top.has_members = true;
  append_escaped(out_, name);
  out_ += form_ == Form::indented ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void Writer::u64(std::uint64_t n) {
  before_value();
  append_u64(out_, n);
}
void Writer::i64(std::int64_t n) {
  before_value();
  append_i64(out_, n);
}
void Writer::f64(double d) {
  before_value();
  append_f64(out_, d);
}
void Writer::f32(float f) {
  before_value();
  append_f32(out_, f);
}
void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.as_bool()); break;
    case Kind::unsigned_int: u64(v.as_unsigned()); break;
    case Kind::negative_int: i64(v.as_negative()); break;
    case Kind::floating: f64(v.as_double()); break;
    case Kind::string: string(v.as_string()); break;
    case Kind::array:
      begin_array();
      // The recursion goes as deep as the tree is nested.
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string json_value_to_string(const Value& v) {
  std::string out;
  Writer w(out, Form::compact);
  w.value(v);
  return out;
}

std::string json_value_to_pretty_string(const Value& v) {
  std::string out;
  Writer w(out, Form::indented);
  w.value(v);
  return out;
}

}  // namespace zt::json
