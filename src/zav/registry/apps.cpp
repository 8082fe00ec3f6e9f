/*
 * Keeps a list of applications as one sealed keyring entry and converts its elements to and from
 * JSON. Registering holds the keyring lock from the load to the store, works on raw JSON elements
 * so that unreadable ones survive, and writes the separate registry record after the lock is
 * released. Listing takes no lock and is stricter: it gives all the elements or none.
 */
#include "zav/registry/apps.hpp"

#include <array>
#include <string_view>

#include "codec/json/parse.hpp"

namespace zt::zav {
namespace {

constexpr std::string_view kAppsEntry = "apps";
// The order is the layout of the array form and must match both the text pointers and the index 4
// for "seen" in `set_member`.
constexpr std::array<std::string_view, 5> kMembers = {"id", "name", "version", "exe", "seen"};

// Fills member `index` of `entry` from `value`; false when the value has the wrong type.
bool set_member(AppEntry& entry, std::size_t index, const json::Value& value) {
  if (index == 4) {
    // Negative, fractional and text values are refused here, not converted.
    if (value.kind() != json::Kind::unsigned_int) return false;
    entry.seen = value.as_unsigned();
    return true;
  }
  if (!value.is_string()) return false;
  std::string* const texts[] = {&entry.id, &entry.name, &entry.version, &entry.exe};
  *texts[index] = value.as_string();
  return true;
}

// The stored list as a value tree: nothing when absent or not openable. A member given twice keeps
// its last value here: such an element still belongs to someone and must survive our write.
std::optional<json::Value> stored_list(const keyring::Keyring& keyring, const keyring::Entries& entries) {
  auto it = entries.find(kAppsEntry);
  if (it == entries.end()) return std::nullopt;
  auto text = keyring::keyring_unseal_text(keyring, it->second);
  // A failed unseal and an entry that is not sealed text are treated alike, so registering then
  // starts a new list in place of that entry.
  if (!text || !*text) return std::nullopt;
  auto value = json::parse_json(**text, json::DuplicateKeys::keep_last);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<AppEntry> app_entry_from_value(const json::Value& value) {
  AppEntry entry;
  if (value.is_array()) {
    const auto& values = value.as_array();
    // A shorter array is fine and leaves the remaining members at their defaults; ["a","b"] gives
    // id "a" and name "b".
    if (values.size() > kMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!set_member(entry, i, values[i])) return std::nullopt;
    }
    return entry;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, member] : value.as_object()) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      // A key that matches no name falls through and is ignored, while a known key with a wrong
      // type rejects the whole element.
      if (key == kMembers[i] && !set_member(entry, i, member)) return std::nullopt;
    }
  }
  return entry;
}

json::Value app_entry_to_value(const AppEntry& entry) {
  json::Value v = json::Value::object();
  v.set("id", json::Value(entry.id));
  v.set("name", json::Value(entry.name));
  v.set("version", json::Value(entry.version));
  v.set("exe", json::Value(entry.exe));
  v.set("seen", json::Value(entry.seen));
  return v;
}

Status apps_register(const keyring::Keyring& keyring, AppEntry entry,
                     const std::optional<std::filesystem::path>& registry_dir) {
  const std::int64_t now_ms = keyring.clock().unix_ms();
  // Whole seconds are kept: 1700000123456 ms becomes 1700000123, and a clock at or before 1970
  // gives 0.
  entry.seen = now_ms > 0 ? static_cast<std::uint64_t>(now_ms / 1000) : 0;
  {
    auto lock = ZT_TRY(keyring::keyring_lock(keyring));
    auto entries = ZT_TRY(keyring::keyring_load_for_write(keyring, lock));
    const std::optional<json::Value> old = stored_list(keyring, entries);

    json::Value list = json::Value::array();
    if (old && old->is_array()) {
      for (const auto& element : old->as_array()) {
        const auto app = app_entry_from_value(element);
        // Every element with this id is dropped, duplicates included; one that does not read has
        // no known id and is copied unchanged.
        if (app && app->id == entry.id) continue;
        list.push(element);
      }
    }
    list.push(app_entry_to_value(entry));

    // Order counts in this comparison, so an entry that was not last is written again even if its
    // values are the same.
    if (!old || *old != list) {
      auto sealed = ZT_TRY(keyring::keyring_seal(keyring, list));
      entries.insert_or_assign(std::string(kAppsEntry), json::Value(std::move(sealed)));
      ZT_TRY(keyring::keyring_store(keyring, lock, entries));
    }
  }
  // Reached only when the keyring part succeeded, since each failure above returns early.
  if (registry_dir) app_registry_write(*registry_dir, entry);
  return ok();
}

std::vector<AppEntry> apps_list(const keyring::Keyring& keyring) {
  const auto entries = keyring::keyring_load(keyring);
  auto it = entries.find(kAppsEntry);
  if (it == entries.end()) return {};
  auto value = keyring::keyring_unseal(keyring, it->second);
  if (!value || !value->is_array()) return {};
  std::vector<AppEntry> apps;
  for (const auto& element : value->as_array()) {
    auto app = app_entry_from_value(element);
    // One unreadable element empties the whole answer, though registering would carry that element
    // over.
    if (!app) return {};
    apps.push_back(std::move(*app));
  }
  return apps;
}

}  // namespace zt::zav
