// The two JSON text forms every writer follows.
//
// Compact: no whitespace at all (what the main window receives, the games catalogue files).
// Indented: one member or element per line, two blanks per level, "name": value, no line break after
// the final closing bracket (config.json). Strings escape only '"', '\\' and control characters;
// doubles and singles use their shortest round-trip digits; non-finite numbers are written as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"

namespace zt::json {

enum class Form : std::uint8_t { compact, indented };

// Scalar forms, shared by the writer and by anything that needs one literal.
void append_escaped(std::string& out, std::string_view text);  // with the quotes
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);
void append_f64(std::string& out, double d);  // null for NaN and the infinities
void append_f32(std::string& out, float f);   // null for NaN and the infinities

// A streaming writer over a caller-owned buffer. Inside an object call key() before each value;
// inside an array call the value writers directly. Containers nest freely.
class Writer {
 public:
  Writer(std::string& out, Form form) : out_(out), form_(form) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);
  void f32(float f);
  void string(std::string_view s);
  void value(const Value& v);  // a whole value tree, objects in key order

  [[nodiscard]] Form form() const { return form_; }
  [[nodiscard]] std::size_t depth() const { return frames_.size(); }

 private:
  struct Frame {
    bool is_object;
    bool has_members;
  };
  void before_value();
  void open(char bracket, bool is_object);
  void close(char bracket);
  void newline_indent(std::size_t depth);

  std::string& out_;
  Form form_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

// `json_value_to_string`: the compact text of a value.
[[nodiscard]] std::string json_value_to_string(const Value& v);
// The indented text of a value.
[[nodiscard]] std::string json_value_to_pretty_string(const Value& v);

}  // namespace zt::json
