/*
 * Turns JSON, as text or as a parsed value, into a Step in two passes. The envelope is walked
 * first to learn the kind while the other members or elements are set aside as pointers; then one
 * of the thirteen kinds is picked and its fields are filled through the descriptors. The text
 * readers build generic values and join the owned path at dispatch_members or dispatch_elements,
 * which keeps their messages alike. The parameter P carries ownership along that path: Value* lets
 * strings be moved out, const Value* has them copied. Held pointers own nothing, so the values
 * behind them must outlive the dispatch.
 */
#include "codec/records/step_read.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/json/parse.hpp"
#include "codec/records/descriptors.hpp"
#include "core/result.hpp"

namespace zt::records {

namespace {

using json::JsonError;
using json::TextResult;
using json::Value;

constexpr std::string_view kind_key = "kind";
constexpr std::string_view kind_expecting = "variant identifier";

// A held member of a step: its name and its value, which the owned readers may move strings out of
// (P = Value*) and the borrowed ones only copy (P = const Value*).
template <class P>
struct Held {
  // A view of a name stored in the object or member list being read, valid only while that
  // container stays alive and in place.
  std::string_view name;
  P value;
};

template <class P>
constexpr bool owned = std::is_same_v<P, Value*>;

// Never more than 1 MiB reserved ahead of what the input proves it holds.
template <class T>
std::size_t capped(std::size_t n) {
  // The cap is in bytes, so the element count depends on T: a 32-byte string gives at most 32768
  // reserved elements. A longer list is still read in full, the vector just grows as usual.
  return std::min(n, (std::size_t{1} << 20) / sizeof(T));
}

template <class P>
TextResult<std::string> take_string(P v) {
  if (!v->is_string()) return std::unexpected(json::invalid_type(json::describe(*v), "a string"));
  // Chosen at compile time from the pointer type. Moving leaves a moved-from string in the source,
  // which read_step_value may do to its argument and read_step_value_ref may not.
  if constexpr (owned<P>) {
    return std::move(v->as_string());
  } else {
    return v->as_string();
  }
}

// A whole number that does not fit is an invalid value, anything else an invalid type. For u8, 255
// is taken, 256 and -1 are invalid values, and 100.0 is an invalid type because it is held as a
// floating point number.
template <class N, class P>
TextResult<N> take_unsigned(P v, std::string_view expecting) {
  if (v->kind() == json::Kind::unsigned_int) {
    const std::uint64_t n = v->as_unsigned();
    if (n <= std::numeric_limits<N>::max()) return static_cast<N>(n);
    return std::unexpected(json::invalid_value(json::describe(*v), expecting));
  }
  if (v->kind() == json::Kind::negative_int)
    return std::unexpected(json::invalid_value(json::describe(*v), expecting));
  return std::unexpected(json::invalid_type(json::describe(*v), expecting));
}

// Any number to the nearest f32; beyond the f32 range the largest finite f32 of that sign, so that
// what is read can always be written and read again.
template <class P>
TextResult<float> take_f32(P v) {
  if (!v->is_number()) return std::unexpected(json::invalid_type(json::describe(*v), "f32"));
  const double d = v->number_as_double();
  // The comparison is done in double, before the cast, because converting a double outside the
  // float range is undefined behaviour. So 1e39 gives the largest finite float and -1e39 its
  // negative.
  constexpr double max = std::numeric_limits<float>::max();
  if (d > max) return std::numeric_limits<float>::max();
  if (d < -max) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

// The value of one field of a step kind, by its type.
template <class F, class P>
TextResult<typename F::member_type> read_field(P v) {
  using M = typename F::member_type;
  constexpr std::string_view expecting = expecting_of<M, F::kind>();
  if constexpr (F::kind == FieldKind::text) {
    return take_string(v);
  } else if constexpr (F::kind == FieldKind::flag) {
    if (!v->is_bool()) return std::unexpected(json::invalid_type(json::describe(*v), expecting));
    return v->as_bool();
  } else if constexpr (F::kind == FieldKind::u8 || F::kind == FieldKind::u32) {
    return take_unsigned<M>(v, expecting);
  } else if constexpr (F::kind == FieldKind::f32) {
    return take_f32(v);
  } else {
    static_assert(std::is_same_v<M, std::vector<std::string>>, "a step field of another type");
    if (!v->is_array()) return std::unexpected(json::invalid_type(json::describe(*v), expecting));
    auto& elements = v->as_array();
    M list;
    list.reserve(capped<std::string>(elements.size()));
    // &e has the constness of the list, so the elements are moved or copied just as a single
    // string would be. The first element that is no string ends the read and the partial list is
    // dropped.
    for (auto& e : elements) list.push_back(ZT_TRY(take_string(&e)));
    return list;
  }
}

// The object form of kind V: members in the order they came, unknown names skipped whatever they
// hold, a field given twice refused, a required field never given missing.
template <class V, class P>
TextResult<V> read_members(std::span<const Held<P>> held) {
  // Starting from the defaults means an absent optional member needs no work: {"kind":"click"}
  // keeps button "left", repeat 1 and gap_ms 100.
  V out = Describe<V>::make_default();
  std::array<bool, field_count<V>> filled{};
  for (const auto& h : held) {
    const std::size_t i = field_index<V>(h.name);
    // field_index answers field_count for a name it does not know. Such a name is never marked as
    // filled, so an unknown member may also be repeated.
    if (i == field_count<V>) continue;
    // Checked before the value is read, so a second "path" is reported as a duplicate even when
    // its value has the wrong type.
    if (filled[i]) return std::unexpected(json::duplicate_field(field_keys<V>[i]));
    // A return inside the callback would leave only the callback, so the failure is carried out
    // through this variable.
    std::optional<JsonError> error;
    visit_field<V>(i, [&](const auto& f) {
      auto value = read_field<std::remove_cvref_t<decltype(f)>>(h.value);
      if (value)
        f.get(out) = std::move(*value);
      else
        error = std::move(value).error();
    });
    if (error) return std::unexpected(std::move(*error));
    filled[i] = true;
  }
  // Only the first missing required field, in field order, is kept for the message.
  std::optional<JsonError> missing;
  for_each_field_with_index<V>([&](const auto& f, auto i) {
    if (f.required && !filled[i] && !missing) missing = json::missing_field(f.key);
  });
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

// The array form of kind V: element i is field i; when the elements run out the rest take their
// defaults, unless the first of them is required.
template <class V, class P>
TextResult<V> read_elements(std::span<const P> elements) {
  V out = Describe<V>::make_default();
  // Once set, the remaining fields are passed over, so the first bad element is the one reported.
  // Lengths are checked after that: ["delay",-1,1] fails on the -1 and not on having one element
  // too many.
  std::optional<JsonError> error;
  for_each_field_with_index<V>([&](const auto& f, auto i) {
    if (error || i >= elements.size()) return;
    auto value = read_field<std::remove_cvref_t<decltype(f)>>(elements[i]);
    if (value)
      f.get(out) = std::move(*value);
    else
      error = std::move(value).error();
  });
  if (error) return std::unexpected(std::move(*error));
  const std::size_t n = elements.size();
  // The count leaves out the tag, so ["delay"] is reported as length 0.
  if (n < required_prefix<V>()) return std::unexpected(json::invalid_length(n, sequence_expecting<V>()));
  if (n > field_count<V>) {
    constexpr std::size_t fields = field_count<V>;
    const std::string expected =
        fields == 1 ? "1 element in sequence" : std::to_string(fields) + " elements in sequence";
    return std::unexpected(json::invalid_length(n, expected));
  }
  return out;
}

// Turns the run-time kind index into a compile-time type: the fold compares kind with each index,
// calls read for the one that matches and stops there. The kind must be a valid variant index,
// since otherwise result stays empty when it is dereferenced; the callers get it from kind_of_tag.
template <class Read>
TextResult<Step> dispatch(std::size_t kind, Read&& read) {
  std::optional<TextResult<Step>> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((kind == I ? (result.emplace(read.template operator()<StepAlternative<I>>()), true) : false) || ...);
  }
  (std::make_index_sequence<std::variant_size_v<StepVariant>>{});
  return std::move(*result);
}

template <class P>
TextResult<Step> dispatch_members(std::size_t kind, std::span<const Held<P>> held) {
  return dispatch(kind,
                  [&]<class V>() -> TextResult<Step> { return Step(ZT_TRY((read_members<V, P>(held)))); });
}

template <class P>
TextResult<Step> dispatch_elements(std::size_t kind, std::span<const P> elements) {
  return dispatch(
      kind, [&]<class V>() -> TextResult<Step> { return Step(ZT_TRY((read_elements<V, P>(elements)))); });
}

TextResult<std::size_t> kind_of_tag(std::string_view tag) {
  if (auto kind = step_kind_visitor(tag)) return *kind;
  return std::unexpected(json::unknown_variant(tag, step_kind_names));
}

template <class P>
TextResult<std::size_t> kind_of_value(P v) {
  if (!v->is_string()) return std::unexpected(json::invalid_type(json::describe(*v), kind_expecting));
  return kind_of_tag(v->as_string());
}

template <class P>
TextResult<Step> read_value(P v) {
  if (v->is_object()) {
    auto& object = v->as_object();
    std::vector<Held<P>> held;
    held.reserve(capped<Held<P>>(object.size()));
    std::optional<std::size_t> kind;
    // The kind may stand anywhere among the members, so the others are only held here and none is
    // interpreted until the walk is over.
    for (auto& [name, member] : object) {
      if (name == kind_key) {
        kind = ZT_TRY(kind_of_value<P>(&member));
        continue;
      }
      held.push_back({name, &member});
    }
    if (!kind) return std::unexpected(json::missing_field(kind_key));
    // P is spelled out because it cannot be deduced through the conversion from vector to span.
    return dispatch_members<P>(*kind, held);
  }
  if (v->is_array()) {
    auto& elements = v->as_array();
    if (elements.empty()) return std::unexpected(json::missing_field(kind_key));
    const std::size_t kind = ZT_TRY(kind_of_value<P>(&elements[0]));
    std::vector<P> rest;
    rest.reserve(capped<P>(elements.size() - 1));
    // Dropping the tag makes position and field index agree: in ["delay",500] the 500 becomes
    // element 0, which is field 0, `ms`.
    for (std::size_t i = 1; i < elements.size(); ++i) rest.push_back(&elements[i]);
    return dispatch_elements<P>(kind, rest);
  }
  return std::unexpected(json::invalid_type(json::describe(*v), step_expecting));
}

// The value of "kind" in text: a string naming a kind.
TextResult<std::size_t> read_kind_text(json::JsonTextReader& r) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.error_here(json::message::eof_value));
  if (*c != '"')
    return std::unexpected(r.invalid_type_here(kind_expecting, json::JsonTextReader::Wanted::single_value));
  const std::string_view tag = ZT_TRY(r.read_string());
  auto kind = kind_of_tag(tag);
  // kind_of_tag knows no position, so its message is raised again through the reader, just behind
  // the string. For {"kind":"Key"} that is column 13, the closing quote.
  if (!kind) return std::unexpected(r.error_behind(kind.error().message));
  return kind;
}

TextResult<Step> read_object_text(json::JsonTextReader& r) {
  std::vector<std::pair<std::string, Value>> members;
  std::optional<std::size_t> kind;
  // A lambda, so that an early return or a failing ZT_TRY leaves only the walk and its result
  // still passes through r.close.
  auto walk = [&]() -> TextResult<void> {
    for (json::Entry e = json::Entry::first;; e = json::Entry::later) {
      const auto key = ZT_TRY(r.next_key(e));
      if (!key) return {};
      if (*key == kind_key) {
        // Refused as soon as the second name is read, before its colon and value. Other repeated
        // names are kept in the list and left for read_members to refuse.
        if (kind) return std::unexpected(r.error_behind(json::duplicate_field(kind_key).message));
        ZT_TRY(r.colon());
        kind = ZT_TRY(read_kind_text(r));
        continue;
      }
      // Copied so that the list owns the name while the reader moves on through the value.
      std::string name(*key);
      ZT_TRY(r.colon());
      Value value = ZT_TRY(json::read_value_text(r));
      members.emplace_back(std::move(name), std::move(value));
    }
  };
  ZT_TRY(r.close(json::RecordForm::object, walk()));
  // Asked only after the object has closed, so a syntax error anywhere in it is reported ahead of
  // a missing kind.
  if (!kind) return std::unexpected(r.error_behind(json::missing_field(kind_key).message));
  // The pointers are taken once the list is complete; taken during the walk, they would dangle
  // when the vector grew.
  std::vector<Held<Value*>> held;
  held.reserve(members.size());
  for (auto& [name, value] : members) held.push_back({name, &value});
  return dispatch_members<Value*>(*kind, held);
}

TextResult<Step> read_array_text(json::JsonTextReader& r) {
  std::optional<std::size_t> kind;
  std::vector<Value> elements;
  auto walk = [&]() -> TextResult<void> {
    // An empty array ends the walk without failing, and the unset kind then gives the missing
    // field error after the close.
    if (!ZT_TRY(r.next_element(json::Entry::first))) return {};
    kind = ZT_TRY(read_kind_text(r));
    while (ZT_TRY(r.next_element(json::Entry::later))) elements.push_back(ZT_TRY(json::read_value_text(r)));
    return {};
  };
  ZT_TRY(r.close(json::RecordForm::array, walk()));
  if (!kind) return std::unexpected(r.error_behind(json::missing_field(kind_key).message));
  std::vector<Value*> rest;
  rest.reserve(elements.size());
  for (auto& e : elements) rest.push_back(&e);
  return dispatch_elements<Value*>(*kind, rest);
}

}  // namespace

// A match's position in step_kind_names is also its variant index, which dispatch relies on:
// "delay" gives 2, "Delay" gives none.
std::optional<std::size_t> step_kind_visitor(std::string_view tag) {
  for (std::size_t i = 0; i < step_kind_names.size(); ++i)
    if (step_kind_names[i] == tag) return i;
  return std::nullopt;
}

TextResult<Step> read_step_text(json::JsonTextReader& r) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.error_here(json::message::eof_value));
  if (*c == '{' || *c == '[') {
    ZT_TRY(r.enter_level());
    return *c == '{' ? read_object_text(r) : read_array_text(r);
  }
  return std::unexpected(r.invalid_type_here(step_expecting));
}

// A named rvalue reference is an lvalue, so &v is a plain Value* and selects the moving readers.
// The caller's value may be left with emptied strings.
TextResult<Step> read_step_value(Value&& v) {
  return read_value<Value*>(&v);
}

TextResult<Step> read_step_value_ref(const Value& v) {
  return read_value<const Value*>(&v);
}

}  // namespace zt::records
