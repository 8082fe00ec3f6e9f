// The generic writers: every described record in the two text forms (through json::Writer, whose
// form decides compact or indented) and as a JSON value, member by member from its descriptor.
//
// Text forms write members in declaration order; the value form inserts them into an object, which
// keeps them sorted by key. Both leave out what `Omit` says (the clear-text token, an empty sealed
// token, an unset `then_click`), write a step as its object with "kind" first, and write a record
// that has a stored form (`Describe<R>::stored_value`) from that value. Nothing here can fail: the
// output is a memory buffer, and a non-finite number becomes null.
#pragma once

#include <cmath>
#include <string>

#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/descriptors.hpp"
#include "codec/records/step.hpp"

namespace zt::records {

template <class T, FieldKind K = kind_of<T>()>
void write_json(json::Writer& w, const T& v, Audience audience = Audience::file);
template <class T, FieldKind K = kind_of<T>()>
[[nodiscard]] json::Value to_json_value(const T& v);

// A member is left out of every written form when its omission rule holds for its value.
template <class F>
[[nodiscard]] bool is_omitted(const F& f, const typename F::member_type& m) {
  if (f.omit == Omit::always) return true;
  if constexpr (F::kind == FieldKind::optional_text) {
    if (!m.has_value()) return true;
  }
  if constexpr (F::kind == FieldKind::text) {
    if (f.omit == Omit::when_empty && m.empty()) return true;
  }
  return false;
}

// The members of a record into an object that the caller has opened.
template <DescribedRecord R>
void write_members(json::Writer& w, const R& r, Audience audience = Audience::file) {
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = f.get(r);
    if (is_omitted(f, m)) return;
    w.key(f.key);
    write_json<typename F::member_type, F::kind>(w, m, audience);
  });
}

template <DescribedRecord R>
void write_record(json::Writer& w, const R& r, Audience audience = Audience::file) {
  if constexpr (requires { Describe<R>::stored_value(r, audience); }) {
    w.value(Describe<R>::stored_value(r, audience));
  } else {
    w.begin_object();
    write_members(w, r, audience);
    w.end_object();
  }
}

template <DescribedRecord R>
void insert_members(json::Value& object, const R& r) {
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    const auto& m = f.get(r);
    if (is_omitted(f, m)) return;
    object.set(f.key, to_json_value<typename F::member_type, F::kind>(m));
  });
}

template <DescribedRecord R>
[[nodiscard]] json::Value record_to_value(const R& r) {
  if constexpr (requires { Describe<R>::stored_value(r, Audience::file); }) {
    return Describe<R>::stored_value(r, Audience::file);
  } else {
    json::Value v = json::Value::object();
    insert_members(v, r);
    return v;
  }
}

// A step: "kind" first, then the members of its kind in declaration order.
inline void write_step(json::Writer& w, const Step& s) {
  w.begin_object();
  w.key("kind");
  w.string(step_kind_name(s));
  std::visit([&](const auto& alt) { write_members(w, alt); }, s.variant());
  w.end_object();
}

[[nodiscard]] inline json::Value step_value(const Step& s) {
  json::Value v = json::Value::object();
  v.set("kind", step_kind_name(s));
  std::visit([&](const auto& alt) { insert_members(v, alt); }, s.variant());
  return v;
}

template <class T, FieldKind K>
void write_json(json::Writer& w, const T& v, Audience audience) {
  if constexpr (K == FieldKind::text) {
    w.string(v);
  } else if constexpr (K == FieldKind::flag) {
    w.boolean(v);
  } else if constexpr (K == FieldKind::u8 || K == FieldKind::u32 || K == FieldKind::u64 ||
                       K == FieldKind::usize) {
    w.u64(v);
  } else if constexpr (K == FieldKind::f32) {
    w.f32(v);
  } else if constexpr (K == FieldKind::f64) {
    w.f64(v);
  } else if constexpr (K == FieldKind::optional_text) {
    if (v)
      w.string(*v);
    else
      w.null();
  } else if constexpr (K == FieldKind::enumeration) {
    w.string(enum_name(v));
  } else if constexpr (K == FieldKind::record) {
    write_record(w, v, audience);
  } else if constexpr (K == FieldKind::list) {
    w.begin_array();
    for (const auto& e : v) write_json(w, e, audience);
    w.end_array();
  } else if constexpr (K == FieldKind::map) {
    w.begin_object();
    for (const auto& [key, e] : v) {
      w.key(key);
      write_json(w, e, audience);
    }
    w.end_object();
  } else {
    static_assert(K == FieldKind::step);
    write_step(w, v);
  }
}

template <class T, FieldKind K>
json::Value to_json_value(const T& v) {
  if constexpr (K == FieldKind::text) {
    return json::Value(v);
  } else if constexpr (K == FieldKind::flag) {
    return json::Value(v);
  } else if constexpr (K == FieldKind::u8 || K == FieldKind::u32 || K == FieldKind::u64 ||
                       K == FieldKind::usize) {
    return json::Value(static_cast<std::uint64_t>(v));
  } else if constexpr (K == FieldKind::f32 || K == FieldKind::f64) {
    // An f32 is widened exactly (0.6 becomes 0.6000000238418579); a value JSON cannot carry is null.
    if (!std::isfinite(v)) return json::Value(nullptr);
    return json::Value(v);
  } else if constexpr (K == FieldKind::optional_text) {
    return v ? json::Value(*v) : json::Value(nullptr);
  } else if constexpr (K == FieldKind::enumeration) {
    return json::Value(enum_name(v));
  } else if constexpr (K == FieldKind::record) {
    return record_to_value(v);
  } else if constexpr (K == FieldKind::list) {
    json::Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(to_json_value(e));
    return json::Value(std::move(a));
  } else if constexpr (K == FieldKind::map) {
    json::Object o;
    for (const auto& [key, e] : v) o.emplace_hint(o.end(), key, to_json_value(e));
    return json::Value(std::move(o));
  } else {
    static_assert(K == FieldKind::step);
    return step_value(v);
  }
}

}  // namespace zt::records
