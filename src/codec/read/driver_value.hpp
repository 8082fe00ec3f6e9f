// The generic readers over JSON values, one template for the owned and the borrowed flavour: the
// record entry, the object walk in key order, the array form, lists and maps, and the value reader
// of each field kind. Included only by the family files that instantiate them.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "codec/read/readers.hpp"
#include "codec/read/step_bridge.hpp"
#include "codec/records/descriptors.hpp"

namespace zt::read {
namespace detail {

using records::FieldKind;

// Owned values are read through a mutable reference so that texts and lists can be moved out;
// borrowed ones through a const reference, which is what keeps the caller's tree unchanged.
template <bool Owned>
using ValueRef = std::conditional_t<Owned, json::Value&, const json::Value&>;

// Room reserved up front for a list: the whole array, but never more than 1 MiB of elements, so a
// huge array cannot make one reservation run away before its elements have been read.
template <class E>
std::size_t initial_room(std::size_t elements) {
  constexpr std::size_t cap = std::max<std::size_t>(1, (std::size_t{1} << 20) / sizeof(E));
  return std::min(elements, cap);
}

template <class E, bool Owned>
ReadResult<std::vector<E>> list_from(ValueRef<Owned> v);
template <class Map, bool Owned>
ReadResult<Map> map_from(ValueRef<Owned> v);

template <class M, FieldKind K, bool Owned>
ReadResult<M> member_from_value(ValueRef<Owned> v) {
  if constexpr (K == FieldKind::text) {
    if constexpr (Owned)
      return value_to_string(v);
    else
      return value_to_string_ref(v);
  } else if constexpr (K == FieldKind::flag)
    return value_to_bool(v);
  else if constexpr (K == FieldKind::u8)
    return value_to_u8(v);
  else if constexpr (K == FieldKind::u32)
    return value_to_u32(v);
  else if constexpr (K == FieldKind::u64)
    return value_to_u64(v);
  else if constexpr (K == FieldKind::usize)
    return value_to_usize(v);
  else if constexpr (K == FieldKind::f32)
    return value_to_f32(v);
  else if constexpr (K == FieldKind::f64)
    return value_to_f64(v);
  else if constexpr (K == FieldKind::optional_text) {
    if constexpr (Owned)
      return value_to_optional_string(v);
    else
      return value_to_optional_string_ref(v);
  } else if constexpr (K == FieldKind::enumeration)
    return read_enum_value<M>(v);
  else if constexpr (K == FieldKind::record) {
    if constexpr (Owned)
      return read_value<M>(std::move(v));
    else
      return read_value_ref<M>(v);
  } else if constexpr (K == FieldKind::list) {
    if constexpr (Owned)
      return list_from_value<typename M::value_type>(std::move(v));
    else
      return list_from_value_ref<typename M::value_type>(v);
  } else if constexpr (K == FieldKind::map)
    return map_from<M, Owned>(v);
  else {
    if constexpr (Owned)
      return step_from_value(v);
    else
      return step_from_value_ref(v);
  }
}

template <class E, bool Owned>
ReadResult<std::vector<E>> list_from(ValueRef<Owned> v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(json::describe(v), "a sequence"));
  auto& elements = v.as_array();
  std::vector<E> list;
  list.reserve(initial_room<E>(elements.size()));
  for (auto& element : elements) {
    auto item = member_from_value<E, records::kind_of<E>(), Owned>(element);
    if (!item) return std::unexpected(std::move(item).error());
    list.push_back(std::move(*item));
  }
  return list;
}

// A map keyed by any text, each member's value read as the map's element. The tree's keys are
// unique and already in byte order, so every entry goes to the end of the result.
template <class Map, bool Owned>
ReadResult<Map> map_from(ValueRef<Owned> v) {
  using E = typename Map::mapped_type;
  if (!v.is_object()) return std::unexpected(json::invalid_type(json::describe(v), "a map"));
  Map map;
  auto& members = v.as_object();
  if constexpr (Owned) {
    while (!members.empty()) {
      auto node = members.extract(members.begin());
      auto item = member_from_value<E, records::kind_of<E>(), true>(node.mapped());
      if (!item) return std::unexpected(std::move(item).error());
      map.emplace_hint(map.end(), std::move(node.key()), std::move(*item));
    }
  } else {
    for (const auto& [key, value] : members) {
      auto item = member_from_value<E, records::kind_of<E>(), false>(value);
      if (!item) return std::unexpected(std::move(item).error());
      map.emplace_hint(map.end(), key, std::move(*item));
    }
  }
  return map;
}

template <class F>
using field_type = std::remove_cvref_t<F>;

// Reads one member into field i of `slots`.
template <class R, bool Owned>
std::optional<json::JsonError> fill_slot(R& slots, std::size_t i, ValueRef<Owned> value) {
  std::optional<json::JsonError> error;
  records::visit_field<R>(i, [&](const auto& f) {
    using F = field_type<decltype(f)>;
    auto v = member_from_value<typename F::member_type, F::kind, Owned>(value);
    if (v)
      f.get(slots) = std::move(*v);
    else
      error = std::move(v).error();
  });
  return error;
}

// The object walk: the tree hands out its members in ascending byte order of their keys and holds
// each key once, so the first bad member in that order decides the error and no field can be met
// twice. The owned flavour takes each member out as it goes, so what is read is never held twice.
template <class R, bool Owned>
ReadResult<R> object_from_value(ValueRef<Owned> v) {
  constexpr std::size_t count = records::field_count<R>;
  R slots{};
  std::bitset<count> filled;
  auto& members = v.as_object();
  if constexpr (Owned) {
    while (!members.empty()) {
      auto node = members.extract(members.begin());
      const std::size_t i = records::field_index<R>(node.key());
      if (i == count) continue;  // the member is released unread
      if (auto error = fill_slot<R, true>(slots, i, node.mapped())) return std::unexpected(std::move(*error));
      filled.set(i);
    }
  } else {
    for (const auto& [key, value] : members) {
      const std::size_t i = records::field_index<R>(key);
      if (i == count) continue;
      if (auto error = fill_slot<R, false>(slots, i, value)) return std::unexpected(std::move(*error));
      filled.set(i);
    }
  }
  std::optional<json::JsonError> missing;
  records::for_each_field_with_index<R>([&](const auto& f, auto i) {
    if (!missing && f.required && !filled[i]) missing = json::missing_field(f.key);
  });
  if (missing) return std::unexpected(std::move(*missing));
  R out = records::Describe<R>::make_default();
  records::for_each_field_with_index<R>([&](const auto& f, auto i) {
    if (filled[i]) f.get(out) = std::move(f.get(slots));
  });
  return out;
}

// The array form: the default first, element i into field i. Extra elements are refused once every
// field has been read, without looking at them.
template <class R, bool Owned>
ReadResult<R> array_from_value(
    std::span<std::conditional_t<Owned, json::Value, const json::Value>> elements) {
  R out = records::Describe<R>::make_default();
  std::optional<json::JsonError> error;
  records::for_each_field_with_index<R>([&](const auto& f, auto i) {
    if (error) return;
    if (i >= elements.size()) {
      if (f.required) error = json::invalid_length(elements.size(), records::sequence_expecting<R>());
      return;
    }
    using F = field_type<decltype(f)>;
    auto v = member_from_value<typename F::member_type, F::kind, Owned>(elements[i]);
    if (v)
      f.get(out) = std::move(*v);
    else
      error = std::move(v).error();
  });
  if (error) return std::unexpected(std::move(*error));
  if (elements.size() > records::field_count<R>)
    return std::unexpected(json::invalid_length(elements.size(), "fewer elements in array"));
  return out;
}

template <class R, bool Owned>
ReadResult<R> record_from_value(ValueRef<Owned> v) {
  if (v.is_array()) {
    if constexpr (Owned)
      return read_seq_value<R>(std::move(v.as_array()));
    else
      return read_seq_value_ref<R>(v.as_array());
  }
  if (!v.is_object())
    return std::unexpected(json::invalid_type(json::describe(v), records::Describe<R>::expecting));
  return object_from_value<R, Owned>(v);
}

}  // namespace detail

template <class R>
ReadResult<R> read_value(json::Value v) {
  return detail::record_from_value<R, true>(v);
}
template <class R>
ReadResult<R> read_value_ref(const json::Value& v) {
  return detail::record_from_value<R, false>(v);
}
template <class R>
ReadResult<R> read_seq_value(json::Array elements) {
  return detail::array_from_value<R, true>(elements);
}
template <class R>
ReadResult<R> read_seq_value_ref(std::span<const json::Value> elements) {
  return detail::array_from_value<R, false>(elements);
}

template <class E>
ReadResult<std::vector<E>> list_from_value(json::Value v) {
  return detail::list_from<E, true>(v);
}
template <class E>
ReadResult<std::vector<E>> list_from_value_ref(const json::Value& v) {
  return detail::list_from<E, false>(v);
}

}  // namespace zt::read
