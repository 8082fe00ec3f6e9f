/*
 * Holds the parts of the JSON value that go beyond a plain variant access: widening numbers,
 * looking up and replacing object members, and appending to arrays. On a value of the wrong kind
 * the look-ups answer nullptr, while the other operations throw std::bad_variant_access.
 */
#include "codec/json/value.hpp"

namespace zt::json {

double Value::number_as_double() const {
  switch (kind()) {
    case Kind::unsigned_int:
      return static_cast<double>(as_unsigned());
    case Kind::negative_int:
      return static_cast<double>(as_negative());
    default:
      // Kinds that are not numbers also land here, and as_double throws for them.
      return as_double();
  }
}

Value& Value::set(std::string_view key, Value v) {
  auto& obj = as_object();
  auto it = obj.find(key);
  if (it != obj.end()) {
    it->second = std::move(v);
    return it->second;
  }
  // The key is copied into an owned string only when the member is new.
  return obj.emplace(std::string(key), std::move(v)).first->second;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  if (!is_object()) return nullptr;
  auto& obj = as_object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

// The returned reference lasts until the array next reallocates, so a later push can invalidate
// it.
Value& Value::push(Value v) {
  auto& arr = as_array();
  arr.push_back(std::move(v));
  return arr.back();
}

}  // namespace zt::json
