// The generic readers over JSON text: the record entry, the object walk, the array form, and the
// value reader of each field kind. Included only by the family files that instantiate them.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "codec/json/text_values.hpp"
#include "codec/read/readers.hpp"
#include "codec/read/step_bridge.hpp"
#include "codec/records/descriptors.hpp"

namespace zt::read {
namespace detail {

using records::FieldKind;

// One field's value of C++ type M and kind K.
template <class M, FieldKind K = records::kind_of<M>()>
ReadResult<M> member_from_text(json::JsonTextReader& r) {
  if constexpr (K == FieldKind::text)
    return json::read_string_text(r);
  else if constexpr (K == FieldKind::flag)
    return json::read_bool_text(r);
  else if constexpr (K == FieldKind::u8)
    return json::read_u8_text(r);
  else if constexpr (K == FieldKind::u32)
    return json::read_u32_text(r);
  else if constexpr (K == FieldKind::u64)
    return json::read_u64_text(r);
  else if constexpr (K == FieldKind::usize)
    return json::read_usize_text(r);
  else if constexpr (K == FieldKind::f32)
    return json::read_f32_text(r);
  else if constexpr (K == FieldKind::f64)
    return json::read_f64_text(r);
  else if constexpr (K == FieldKind::optional_text)
    return read_optional_string_text(r);
  else if constexpr (K == FieldKind::enumeration)
    return read_enum_text<M>(r);
  else if constexpr (K == FieldKind::record)
    return read_text<M>(r);
  else if constexpr (K == FieldKind::list)
    return list_from_text<typename M::value_type>(r);
  else if constexpr (K == FieldKind::map)
    return json::read_map_text<M>(
        r, [](json::JsonTextReader& rr) { return member_from_text<typename M::mapped_type>(rr); });
  else
    return step_from_text(r);
}

template <class F>
using field_type = std::remove_cvref_t<F>;

// The object walk: entries in text order, each known key once.
template <class R>
ReadResult<R> object_from_text(json::JsonTextReader& r) {
  constexpr std::size_t count = records::field_count<R>;
  R slots{};
  std::bitset<count> filled;
  for (json::Entry e = json::Entry::first;; e = json::Entry::later) {
    auto key = r.next_key(e);
    if (!key) return std::unexpected(std::move(key).error());
    if (!*key) break;
    const std::size_t i = records::field_index<R>(**key);
    // Before the colon: the repeated key's value is never read.
    if (i < count && filled[i]) return std::unexpected(json::duplicate_field(records::field_keys<R>[i]));
    if (auto colon = r.colon(); !colon) return std::unexpected(std::move(colon).error());
    if (i == count) {
      if (auto skipped = r.skip_value(); !skipped) return std::unexpected(std::move(skipped).error());
      continue;
    }
    std::optional<json::JsonError> error;
    records::visit_field<R>(i, [&](const auto& f) {
      using F = field_type<decltype(f)>;
      auto v = member_from_text<typename F::member_type, F::kind>(r);
      if (v)
        f.get(slots) = std::move(*v);
      else
        error = std::move(v).error();
    });
    if (error) return std::unexpected(std::move(*error));
    filled.set(i);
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

// The array form: field i from element i; the default first, so a short array keeps its values.
template <class R>
ReadResult<R> array_from_text(json::JsonTextReader& r) {
  R out = records::Describe<R>::make_default();
  std::optional<json::JsonError> error;
  std::size_t read = 0;
  bool ended = false;
  records::for_each_field_with_index<R>([&](const auto& f, auto i) {
    if (error) return;
    if (!ended) {
      auto more = r.next_element(i == 0 ? json::Entry::first : json::Entry::later);
      if (!more) {
        error = std::move(more).error();
        return;
      }
      ended = !*more;
    }
    if (ended) {
      if (f.required) error = json::invalid_length(read, records::sequence_expecting<R>());
      return;
    }
    using F = field_type<decltype(f)>;
    auto v = member_from_text<typename F::member_type, F::kind>(r);
    if (!v) {
      error = std::move(v).error();
      return;
    }
    f.get(out) = std::move(*v);
    ++read;
  });
  if (error) return std::unexpected(std::move(*error));
  // Elements beyond the last field are left to the closing step, which refuses them.
  return out;
}

}  // namespace detail

template <class R>
ReadResult<R> read_text(json::JsonTextReader& r) {
  auto form = r.enter_record(records::Describe<R>::name);
  if (!form) return std::unexpected(std::move(form).error());
  if (*form == json::RecordForm::object) return r.close(*form, detail::object_from_text<R>(r));
  return r.close(*form, detail::array_from_text<R>(r));
}

template <class E>
ReadResult<std::vector<E>> list_from_text(json::JsonTextReader& r) {
  return json::read_list_text<E>(r, [](json::JsonTextReader& rr) { return detail::member_from_text<E>(rr); });
}

}  // namespace zt::read
