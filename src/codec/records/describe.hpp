// Record descriptors: one table per record that every reader and writer of the settings codec
// walks, so that the rules of the JSON forms live in a few generic drivers and never in per-record
// code.
//
// A record R is described by a specialisation of `Describe<R>` holding:
//   name       the record's name ("Config")
//   expecting  what reading errors say was expected ("struct Config", "struct variant Step::Key")
//   fields     a constexpr tuple of `Field`s in declaration order: the order of the written members,
//              of the sequence (array) form and of the field numbers
//   make_default()  the record's default, built anew on every call (it may translate texts, so a
//              reader calls it exactly once per record read: after the last key of an object, or
//              before the first element of an array). Write-only payload records have none.
// and optionally
//   stored_value(record, audience)  a record whose text forms are written from a JSON value instead
//              of member by member (the Twitch sign-in: sorted members, tokens blanked).
//
// A `Field` gives the member's key, a pointer to the member, its kind (`FieldKind`, a compile-time
// constant of the field's type), when a writer leaves it out (`Omit`) and whether a reader must find
// it (`required`; such a field has no default and a missing one fails with "missing field"). The
// kind follows from the member's C++ type; only `usize` (a u64 count whose errors say "usize") is
// marked by hand.
//
// How a reader drives it (text, owned value, borrowed value alike):
//   object form: for each key, `field_index<R>(key)` gives the field number, or `field_count<R>` for
//     a key that names no field (skip its value); `visit_field<R>(i, f)` hands field i to `f` as its
//     `Field`, whose `member_type` picks the value reader; a second key for a filled slot fails with
//     "duplicate field". After the last key build `make_default()` once, move the filled slots into
//     it (`field.get(record)`), fail for an empty `required` slot, and return it.
//   sequence form: build `make_default()` first, read element i into field i with `for_each_field`,
//     stop when the elements end (a `required` field still due fails with "invalid length",
//     expecting `sequence_expecting<R>()`); more elements than `field_count<R>` fail.
//   nested values: `expecting_of<M, kind>()` gives the expected text of a member type, lists and
//     maps recurse on their element type with `kind_of<E>`; `Step` members go to the Step codec.
// Readers ignore `omit`: it only concerns writing (the legacy `token` is read but never written).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/records/step.hpp"

namespace zt::records {

template <class R>
struct Describe;  // specialised once per record (descriptors.hpp)

template <class E>
struct DescribeEnum;  // specialised once per string enum: `names`, in variant order

enum class FieldKind : std::uint8_t {
  text,           // std::string
  flag,           // bool
  u8,             // std::uint8_t
  u32,            // std::uint32_t
  u64,            // std::uint64_t
  usize,          // std::uint64_t counted in items; errors say "usize"
  f32,            // float
  f64,            // double
  optional_text,  // std::optional<std::string>: null reads as unset, unset is never written
  enumeration,    // a described enum, written as its name
  record,         // a described record
  list,           // std::vector<E>
  map,            // std::map<std::string, E>, keys in byte order
  step,           // Step, an object tagged by "kind"
};

// When the writers leave a member out. Every other member is always written.
enum class Omit : std::uint8_t {
  never,
  when_empty,  // an empty text
  when_unset,  // an unset optional
  always,      // read only (the legacy clear-text token)
};

// Who a text is written for. A page never receives Twitch tokens: its forms blank them.
enum class Audience : std::uint8_t { file, page };

template <class T>
concept DescribedRecord = requires {
  Describe<T>::fields;
};
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  DescribeEnum<T>::names;
};

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class E, class A>
struct is_vector<std::vector<E, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class E, class C, class A>
struct is_string_map<std::map<std::string, E, C, A>> : std::true_type {};
template <class T>
inline constexpr bool always_false = false;
}  // namespace detail

// The kind of a value of C++ type T (lists and maps name their element type `E::value_type` /
// `E::mapped_type`).
template <class T>
consteval FieldKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return FieldKind::text;
  else if constexpr (std::is_same_v<T, bool>)
    return FieldKind::flag;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return FieldKind::u8;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return FieldKind::u32;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return FieldKind::u64;
  else if constexpr (std::is_same_v<T, float>)
    return FieldKind::f32;
  else if constexpr (std::is_same_v<T, double>)
    return FieldKind::f64;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return FieldKind::optional_text;
  else if constexpr (std::is_same_v<T, Step>)
    return FieldKind::step;
  else if constexpr (DescribedEnum<T>)
    return FieldKind::enumeration;
  else if constexpr (DescribedRecord<T>)
    return FieldKind::record;
  else if constexpr (detail::is_vector<T>::value)
    return FieldKind::list;
  else if constexpr (detail::is_string_map<T>::value)
    return FieldKind::map;
  else
    static_assert(detail::always_false<T>, "no JSON form for this type");
}

template <class R, class M, FieldKind K>
struct Field {
  using record_type = R;
  using member_type = M;
  static constexpr FieldKind kind = K;

  std::string_view key;
  M R::*member;
  Omit omit = Omit::never;
  bool required = false;

  [[nodiscard]] constexpr const M& get(const R& r) const { return r.*member; }
  [[nodiscard]] constexpr M& get(R& r) const { return r.*member; }
};

// Field builders for the descriptor tables.
template <class R, class M>
constexpr Field<R, M, kind_of<M>()> field(std::string_view key, M R::*member, Omit omit = Omit::never) {
  return {key, member, omit, false};
}
template <class R, class M>
constexpr Field<R, M, kind_of<M>()> required_field(std::string_view key, M R::*member) {
  return {key, member, Omit::never, true};
}
template <class R>
constexpr Field<R, std::uint64_t, FieldKind::usize> usize_field(std::string_view key,
                                                                std::uint64_t R::*member) {
  return {key, member, Omit::never, false};
}

template <class R>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Describe<R>::fields)>>;

// Calls f(field) for every field in declaration order; with_index also passes
// std::integral_constant<std::size_t, i>.
template <class R, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, Describe<R>::fields);
}
template <class R, class F>
constexpr void for_each_field_with_index(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(Describe<R>::fields), std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<field_count<R>>{});
}

// Calls f(field) for field number i; false when i names no field.
template <class R, class F>
constexpr bool visit_field(std::size_t i, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((i == I ? (f(std::get<I>(Describe<R>::fields)), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<R>>{});
}

// The keys in declaration order.
template <class R>
inline constexpr auto field_keys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Describe<R>::fields).key...};
}
(std::make_index_sequence<field_count<R>>{});

// The field number of a key: exact, case-sensitive byte comparison; field_count<R> for a key that
// names no field. Never fails.
template <class R>
constexpr std::size_t field_index(std::string_view key) {
  const auto& keys = field_keys<R>;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return keys.size();
}

// The number of leading fields a sequence must give: up to and including the last required one.
template <class R>
constexpr std::size_t required_prefix() {
  std::size_t n = 0;
  for_each_field_with_index<R>([&](const auto& f, auto i) {
    if (f.required) n = i + 1;
  });
  return n;
}

// "struct GameInfo with 4 elements", "struct variant Step::Delay with 1 element": what a sequence
// that ends before a required field was expected to be.
template <class R>
std::string sequence_expecting() {
  const std::size_t n = field_count<R>;
  std::string s(Describe<R>::expecting);
  s += " with ";
  s += std::to_string(n);
  s += n == 1 ? " element" : " elements";
  return s;
}

// What reading errors say was expected for a value of type T of kind K.
template <class T, FieldKind K = kind_of<T>()>
constexpr std::string_view expecting_of() {
  if constexpr (K == FieldKind::text || K == FieldKind::optional_text)
    return "a string";
  else if constexpr (K == FieldKind::flag)
    return "a boolean";
  else if constexpr (K == FieldKind::u8)
    return "u8";
  else if constexpr (K == FieldKind::u32)
    return "u32";
  else if constexpr (K == FieldKind::u64)
    return "u64";
  else if constexpr (K == FieldKind::usize)
    return "usize";
  else if constexpr (K == FieldKind::f32)
    return "f32";
  else if constexpr (K == FieldKind::f64)
    return "f64";
  else if constexpr (K == FieldKind::enumeration)
    return "string or map";
  else if constexpr (K == FieldKind::record)
    return Describe<T>::expecting;
  else if constexpr (K == FieldKind::list)
    return "a sequence";
  else if constexpr (K == FieldKind::map)
    return "a map";
  else
    return "internally tagged enum Step";
}

// Enums: the name of a variant and the variant of a name (exact, case-sensitive).
template <DescribedEnum E>
constexpr std::string_view enum_name(E e) {
  return DescribeEnum<E>::names[static_cast<std::size_t>(e)];
}
template <DescribedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = DescribeEnum<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// The accepted names as the unknown-variant message lists them: "`a` or `b`" for two names,
// "one of `a`, `b`, `c`" for more, "`a`" for one.
std::string variant_list_text(const std::string_view* names, std::size_t count);
template <std::size_t N>
std::string variant_list_text(const std::array<std::string_view, N>& names) {
  return variant_list_text(names.data(), N);
}

}  // namespace zt::records
