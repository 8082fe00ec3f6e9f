// The JSON value: the one JSON type of the whole program.
//
// Numbers keep their class apart (unsigned integer, negative integer, double), objects keep their
// members in ascending byte order of the keys (re-inserting a key replaces its value), and a value
// owns its whole tree.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt::json {

class Value;

using Array = std::vector<Value>;
// std::string compares through char_traits<char>, which orders bytes as unsigned values: the
// byte-wise key order. std::less<> lets look-ups take a string_view without a copy.
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { null, boolean, unsigned_int, negative_int, floating, string, array, object };

struct Null {
  friend bool operator==(Null, Null) = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral N>
    requires(!std::same_as<N, bool> && !std::same_as<N, char>)
  Value(N n) {
    if constexpr (std::is_signed_v<N>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) : data_(d) {}
  // An f32 is widened exactly (0.6f becomes 0.6000000238418579).
  Value(float f) : data_(static_cast<double>(f)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::boolean; }
  [[nodiscard]] bool is_number() const {
    auto k = kind();
    return k == Kind::unsigned_int || k == Kind::negative_int || k == Kind::floating;
  }
  [[nodiscard]] bool is_string() const { return kind() == Kind::string; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::array; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::object; }

  // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
  [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] double as_double() const { return std::get<double>(data_); }
  // Any number as a double (integers converted to the nearest double).
  [[nodiscard]] double number_as_double() const;
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(data_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(data_); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(data_); }

  // Object helpers. `set` replaces an existing member; `find` gives nullptr when absent or when
  // this is not an object.
  Value& set(std::string_view key, Value v);
  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);
  // Array helper.
  Value& push(Value v);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  // The order of the alternatives is the order of `Kind`.
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

}  // namespace zt::json
