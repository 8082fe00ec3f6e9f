/*
 * Keeps named secrets in one JSON file, each value sealed and written as base64. Reading goes from
 * the file's text to the entries and from an entry through base64 and the sealer back to a JSON
 * value. A change takes the lock, loads the entries, seals the new value and replaces the file as
 * a whole; plain reads take no lock. The lock object also carries a mark from loading to storing
 * that says the file was damaged, so both must be given the same lock. File and lock failures are
 * turned into "keyring." keys on the way out.
 */
#include "zav/keyring/keyring.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace zt::keyring {
namespace {

// "keyring: <the system's text>": the platform's file failures carry that text as {error}.
std::unexpected<Fail> keyring_failed(const Fail& cause) {
  return fail("keyring.failed", {{"error", std::string(cause.arg("error"))}});
}
// For failures that come as a bare system text, such as that of the rename in keyring_store.
std::unexpected<Fail> keyring_failed(std::string error) {
  return fail("keyring.failed", {{"error", std::move(error)}});
}

// One answer for a file that is no keyring, bad base64, and opened bytes that are not UTF-8 or
// JSON.
std::unexpected<Fail> unreadable() {
  return fail("keyring.unreadable");
}

// The entries of keyring.json's text, or nothing when the text is not a keyring.
std::optional<Entries> entries_of(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  json::TextResult<json::Value> parsed = json::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::Value* entries = parsed->find("entries");
  if (entries == nullptr || !entries->is_object()) return std::nullopt;
  // Moved out of the local parse result, which is discarded on return, so the entries are not
  // copied.
  return std::move(entries->as_object());
}

// The file's text; nothing when there is none. Fails with "keyring.failed".
Result<std::optional<std::string>> read_keyring_file(const Keyring& keyring) {
  Result<std::optional<std::string>> read = platform::read_file(keyring.file());
  if (!read) return keyring_failed(read.error());
  return read;
}

// The stored value that replaces a sealer's failure: the key's own troubles name the key file and
// stay as they are; everything else means the value cannot be opened here.
Fail unseal_failure(Fail cause) {
  if (cause.key == "seal.key_unreadable" || cause.key == "seal.key_invalid") return cause;
  return Fail("keyring.unreadable");
}

}  // namespace

std::filesystem::path keyring_dir(const platform::Folders& folders) {
  return folders.maker_dir();
}

// The folder is created first, so it exists before anything is written under the lock. The result
// owns the lock. "lock.failed" is reported as "keyring.failed"; every other reason for not getting
// the lock becomes "keyring.busy".
Result<KeyringLock> keyring_lock(const Keyring& keyring) {
  if (Status made = platform::create_folders(keyring.folder()); !made) return keyring_failed(made.error());
  Result<platform::FileLock> lock =
      platform::FileLock::acquire(keyring.lock_file(), keyring.clock(), keyring.timing().time_limit,
                                  keyring.timing().retry_interval, keyring.timing().stop);
  if (!lock && lock.error().key == "lock.failed") return keyring_failed(lock.error());
  if (!lock) return fail("keyring.busy", {{"error", std::string(lock.error().arg("error"))}});
  return KeyringLock(std::move(*lock));
}

// A missing file is an empty keyring, not an error; a file with other content is
// "keyring.unreadable".
Result<Entries> keyring_read(const Keyring& keyring) {
  std::optional<std::string> text = ZT_TRY(read_keyring_file(keyring));
  if (!text) return Entries{};
  std::optional<Entries> entries = entries_of(*text);
  if (!entries) return unreadable();
  return std::move(*entries);
}

// Turns every failure into an empty keyring, so the result must not be stored back: that would
// wipe entries that merely could not be read. Writers use keyring_load_for_write.
Entries keyring_load(const Keyring& keyring) {
  Result<Entries> entries = keyring_read(keyring);
  return entries ? std::move(*entries) : Entries{};
}

// Unlike keyring_read, a damaged file counts as empty here, and the lock is marked so that
// keyring_store sets the file aside. A file that cannot be read at all is still a failure, so
// nothing gets written over it.
Result<Entries> keyring_load_for_write(const Keyring& keyring, KeyringLock& lock) {
  // Clears what an earlier load under the same lock may have left.
  lock.keyring_file_is_damaged_ = false;
  std::optional<std::string> text = ZT_TRY(read_keyring_file(keyring));
  if (!text) return Entries{};
  if (std::optional<Entries> entries = entries_of(*text)) return std::move(*entries);
  lock.keyring_file_is_damaged_ = true;
  return Entries{};
}

// Writes the whole set, not a change to it: an entry missing from the argument is gone from the
// file. Call it with the lock that keyring_load_for_write was given.
Status keyring_store(const Keyring& keyring, KeyringLock& lock, const Entries& entries) {
  if (lock.keyring_file_is_damaged_) {
    // The new file replaces one that is not a keyring, and whatever another program kept in it would
    // be gone for good. Keep it aside so that the user (or that program's support) can get it back.
    const std::int64_t seconds = std::max<std::int64_t>(keyring.clock().unix_ms() / 1000, 0);
    // A clock at 1700000000123 ms gives the ending 1700000000; one set before 1970 is held at 0,
    // which keeps a minus out of the name.
    const std::filesystem::path kept = keyring.folder() / ("keyring.json.bad-" + std::to_string(seconds));
    if (std::rename(keyring.file().c_str(), kept.c_str()) == 0) {
      keyring.report(Fail("keyring.damaged_kept", {{"path", platform::path_text(kept)}}));
    } else if (errno != ENOENT) {  // gone already: nothing is left to keep
      // Returns before anything is written, so the damaged file stays in place when it cannot be
      // set aside.
      return keyring_failed(platform::error_text(errno));
    }
    // A second store under this lock must not move away the good file written below.
    lock.keyring_file_is_damaged_ = false;
  }
  json::Object top;
  top.emplace("entries", entries);
  top.emplace("v", 1u);
  const std::string text = json::json_value_to_pretty_string(json::Value(std::move(top)));
  // What a writer killed half-way left (it held the lock, so none is writing now).
  platform::remove_dead_temp_files(keyring.folder(), "keyring");
  if (Status written =
          platform::write_file_replacing(keyring.file(), text, platform::pid_temp_name("keyring"));
      !written) {
    return keyring_failed(written.error());
  }
  return ok();
}

// Sealed bytes need not be valid UTF-8, which a JSON string must be, hence the base64. The entropy
// has to be the same as in keyring_unseal_text, or the value will not open again.
Result<std::string> keyring_seal(const Keyring& keyring, const json::Value& value) {
  Result<std::string> blob = keyring.sealer().seal(json::json_value_to_string(value), kSealEntropy);
  if (!blob) {
    if (blob.error().key == "seal.seal_failed") return fail("keyring.seal_failed");
    return std::unexpected(std::move(blob).error());
  }
  return base64_encode(*blob);
}

// Has three outcomes: the text, an empty optional when the entry is not a string, and a failure
// when it is a string that cannot be opened.
Result<std::optional<std::string>> keyring_unseal_text(const Keyring& keyring, const json::Value& stored) {
  if (!stored.is_string()) return std::optional<std::string>();
  const std::optional<std::string> blob = base64_decode(stored.as_string());
  if (!blob) return unreadable();
  Result<std::string> plain = keyring.sealer().unseal(*blob, kSealEntropy);
  if (!plain) return std::unexpected(unseal_failure(std::move(plain).error()));
  if (!is_valid_utf8(*plain)) return unreadable();
  return std::optional<std::string>(std::move(*plain));
}

Result<json::Value> keyring_unseal(const Keyring& keyring, const json::Value& stored) {
  const std::optional<std::string> plain = ZT_TRY(keyring_unseal_text(keyring, stored));
  if (!plain) return unreadable();
  json::TextResult<json::Value> value = json::parse_json(*plain);
  if (!value) return unreadable();
  return std::move(*value);
}

// An empty result means there is no such name, or its entry is not a string. A stored JSON null is
// different: it comes back as a filled optional holding null.
Result<std::optional<json::Value>> keyring_get(const Keyring& keyring, std::string_view name) {
  const Entries entries = ZT_TRY(keyring_read(keyring));
  const auto found = entries.find(name);
  if (found == entries.end() || !found->second.is_string()) return std::optional<json::Value>();
  return std::optional<json::Value>(ZT_TRY(keyring_unseal(keyring, found->second)));
}

// No value means removing the entry.
Status keyring_update(const Keyring& keyring, std::string_view name,
                      const std::optional<json::Value>& value) {
  // Held from before the load until the function returns, so a change by another writer cannot
  // fall between reading and storing and be lost.
  KeyringLock lock = ZT_TRY(keyring_lock(keyring));
  Entries entries = ZT_TRY(keyring_load_for_write(keyring, lock));
  const auto found = entries.find(name);
  std::optional<json::Value> old;
  if (found != entries.end()) {
    // An entry that does not open leaves `old` empty instead of failing, so a new value can still
    // replace it.
    if (Result<json::Value> opened = keyring_unseal(keyring, found->second)) old = std::move(*opened);
  }
  if (!value) {
    // Covers both a missing name and an entry that did not open: either way the file is left as it
    // is.
    if (!old) return ok();
    entries.erase(found);
  } else {
    // Compared in opened form; an equal value writes nothing, so the file's modified time does not
    // move.
    if (old == value) return ok();
    entries.insert_or_assign(std::string(name), json::Value(ZT_TRY(keyring_seal(keyring, *value))));
  }
  return keyring_store(keyring, lock, entries);
}

std::optional<std::int64_t> keyring_modified_time(const Keyring& keyring) {
  const std::optional<platform::FileStamp> stamp = platform::file_stamp(keyring.file());
  if (!stamp) return std::nullopt;
  return stamp->modified_ns;
}

// Appends to the text without clearing it: the bytes 0A FF add "0aff".
void bytes_to_hex(std::string_view bytes, std::string& text) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  text.reserve(text.size() + 2 * bytes.size());
  for (const char c : bytes) {
    // A negative char would give an index outside the digits.
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
}

}  // namespace zt::keyring
