// The family's list of installed applications in the keyring ("apps"): every application of the
// maker registers itself at each start, so the others know where their siblings are and which
// versions they run.
//
// The list is a JSON array of AppEntry objects, the most recently registered last. It is read,
// changed and written within one hold of the keyring lock, so applications starting together never
// drop each other's entries; an element this program cannot read belongs to someone else and is
// carried over as it is.
//
// Thread rules: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "zav/keyring/keyring.hpp"
#include "zav/registry/app_registry.hpp"

namespace zt::zav {

// One element of the list: an object with the members by name (unknown members ignored, a missing
// one empty or 0) or an array of the values in declared order; nothing when it does not read.
[[nodiscard]] std::optional<AppEntry> app_entry_from_value(const json::Value& value);
[[nodiscard]] json::Value app_entry_to_value(const AppEntry& entry);

// Registers `entry` with `seen` set to now: removes every element with its id, appends it, and
// writes the keyring unless nothing changed. Then, when `registry_dir` is given, writes the
// application's own registry record (whose failures change nothing). Fails with the keyring's
// errors ("keyring.busy", "keyring.seal_failed", "keyring.failed"); the registry record is then not
// written.
[[nodiscard]] Status apps_register(const keyring::Keyring& keyring, AppEntry entry,
                                   const std::optional<std::filesystem::path>& registry_dir);

// The registered applications; empty when the entry is missing or any part of it does not read.
// Takes no lock.
[[nodiscard]] std::vector<AppEntry> apps_list(const keyring::Keyring& keyring);

}  // namespace zt::zav
