// The salvage walks the record descriptors alongside the file, reading each value as the type its
// place asks for, so no member is ever tested by reading the whole settings again.
#include "codec/read/salvage.hpp"

#include "codec/read/driver_value.hpp"

namespace zt::read {
namespace {

using records::FieldKind;

template <class M, FieldKind K>
bool reads_as(const json::Value& v) {
  return detail::member_from_value<M, K, false>(v).has_value();
}

template <class R>
void salvage_record(json::Object& base, const json::Object& file);
template <class Map>
void salvage_map(json::Object& base, const json::Object& file);

// `base` is the current value of a member of type M; `file` replaces it when it reads, and is
// otherwise merged into it where both are objects of a record or a map.
template <class M, FieldKind K>
void salvage_member(json::Value& base, const json::Value& file) {
  if (reads_as<M, K>(file)) {
    base = file;
    return;
  }
  if (!base.is_object() || !file.is_object()) return;
  if constexpr (K == FieldKind::record)
    salvage_record<M>(base.as_object(), file.as_object());
  else if constexpr (K == FieldKind::map)
    salvage_map<M>(base.as_object(), file.as_object());
}

// One member of an object: merged into what `base` holds under `key`, or added when it reads.
template <class M, FieldKind K>
void salvage_entry(json::Object& base, const std::string& key, const json::Value& value) {
  if (auto slot = base.find(key); slot != base.end()) {
    salvage_member<M, K>(slot->second, value);
  } else if (reads_as<M, K>(value)) {
    base.emplace(key, value);
  }
}

template <class R>
void salvage_record(json::Object& base, const json::Object& file) {
  // Plain references, not structured bindings: compilers before clang 16 refuse to capture those.
  for (const auto& entry : file) {
    const std::string& key = entry.first;
    const json::Value& value = entry.second;
    records::visit_field<R>(records::field_index<R>(key), [&](const auto& f) {
      using F = detail::field_type<decltype(f)>;
      salvage_entry<typename F::member_type, F::kind>(base, key, value);
    });
  }
}

template <class Map>
void salvage_map(json::Object& base, const json::Object& file) {
  using E = typename Map::mapped_type;
  for (const auto& [key, value] : file) salvage_entry<E, records::kind_of<E>()>(base, key, value);
}

}  // namespace

void salvage_config_into(json::Value& base, const json::Value& file) {
  if (!base.is_object() || !file.is_object()) return;
  salvage_record<Config>(base.as_object(), file.as_object());
}

}  // namespace zt::read
