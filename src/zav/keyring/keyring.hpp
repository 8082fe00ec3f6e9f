// The keyring: keyring.json in the maker's shared folder, a map of named entries that every program
// of the maker reads and writes, each value sealed for the current user.
//
// keyring.json is read by the other programs too, so its bytes are fixed: UTF-8, two-space indented,
// members sorted by name, no newline after the closing brace, {"entries": {...}, "v": 1}. An entry's
// value is normally the base64 text of a sealed blob whose plain text is the compact JSON of the
// value; a value of any other JSON type belongs to someone else's scheme and is carried over as it
// is, reading as absent.
//
// Writers serialise on keyring.lock (an flock held while the file is open, so a lock file left by a
// program that ended never blocks) and replace keyring.json by renaming "keyring.<pid>.tmp" over it;
// readers take no lock and always see a whole file. Nothing is cached: every call reads the file.
//
// What a write finds in keyring.json:
//   no file            an empty keyring
//   a file that is not a keyring (not JSON, not UTF-8, no "entries" object)
//                      kept as keyring.json.bad-<unix seconds>, reported through the keyring's
//                      report function, and the write goes on from an empty map
//   a file that cannot be read at all
//                      the write fails, so no other program's entries are ever wiped
//
// Thread rules: every function may be called from any thread, concurrently; two threads of this
// program wait for each other on the lock exactly as two programs do.
//
// Failure keys:
//   "keyring.failed" {error}   the folder, the file or its replacement failed; {error} is the
//                              system's text
//   "keyring.busy" {error}     the lock was not obtained within its time limit
//   "keyring.seal_failed"      the cipher refused to seal
//   "keyring.unreadable"       keyring.json is not a keyring, or an entry cannot be opened or read
//   the sealer's key failures ("seal.key_unreadable", "seal.key_invalid", "seal.key_create_failed")
//                              pass through unchanged: they name the key file and what went wrong
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/folders.hpp"
#include "platform/sealer.hpp"

namespace zt::keyring {

// The associated text of every seal and unseal, the same in every program of the maker (the
// settings store seals the donation token with it too). Only programs that use it open the blobs.
inline constexpr std::string_view kSealEntropy = "zav-shared-keyring-entropy";
static_assert(kSealEntropy.size() == 26);

// Entry name -> stored value, in byte order of the names (the order of the file).
using Entries = json::Object;

// How long a writer waits for the lock, and how often it tries again.
struct LockTiming {
  platform::Duration time_limit = std::chrono::seconds(8);
  platform::Duration retry_interval = std::chrono::milliseconds(15);
  // The end's stop: a wait for another program's hold ends on it.
  std::stop_token stop{};
};

// Told about what the keyring did on its own that the user should hear of (a damaged keyring.json
// kept aside: "keyring.damaged_kept" {path}). Runs on the writing thread.
using KeyringReport = std::function<void(const Fail&)>;

// Where the keyring lives and what it works with. Set-up makes one; copies share the clock and the
// sealer, which must outlive every copy.
class Keyring {
 public:
  Keyring(std::filesystem::path folder, platform::Clock& clock, platform::Sealer& sealer,
          KeyringReport report = {}, LockTiming timing = {})
      : folder_(std::move(folder)),
        clock_(&clock),
        sealer_(&sealer),
        report_(std::move(report)),
        timing_(timing) {}

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] std::filesystem::path file() const { return folder_ / "keyring.json"; }
  [[nodiscard]] std::filesystem::path lock_file() const { return folder_ / "keyring.lock"; }
  [[nodiscard]] platform::Clock& clock() const { return *clock_; }
  [[nodiscard]] platform::Sealer& sealer() const { return *sealer_; }
  [[nodiscard]] const LockTiming& timing() const { return timing_; }
  void report(const Fail& what) const {
    if (report_) report_(what);
  }

 private:
  std::filesystem::path folder_;
  platform::Clock* clock_;
  platform::Sealer* sealer_;
  KeyringReport report_;
  LockTiming timing_;
};

// Proof that the caller holds the keyring lock, and the state of one write under it. Dropping it
// releases the lock, on every path.
class KeyringLock {
 public:
  explicit KeyringLock(platform::FileLock lock) : lock_(std::move(lock)) {}

 private:
  friend Result<json::Object> keyring_load_for_write(const Keyring&, KeyringLock&);
  friend Status keyring_store(const Keyring&, KeyringLock&, const json::Object&);

  platform::FileLock lock_;
  bool keyring_file_is_damaged_ = false;  // seen by the load; the store keeps the file aside first
};

// The keyring folder: the maker's shared folder.
[[nodiscard]] std::filesystem::path keyring_dir(const platform::Folders& folders);

// Creates the folder and takes the lock, waiting for it up to the keyring's time limit. Fails with
// "keyring.failed" or "keyring.busy".
[[nodiscard]] Result<KeyringLock> keyring_lock(const Keyring& keyring);

// The entries as they are on disk, for readers: nothing for a missing file. Fails with
// "keyring.failed" (cannot be read) or "keyring.unreadable" (not a keyring). Takes no lock.
[[nodiscard]] Result<Entries> keyring_read(const Keyring& keyring);
// The same, forgiving: whatever cannot be read is an empty map.
[[nodiscard]] Entries keyring_load(const Keyring& keyring);
// The entries a write starts from, under the lock: a file that is not a keyring gives an empty map
// (the store then keeps it aside, as described above); one that cannot be read fails with
// "keyring.failed".
[[nodiscard]] Result<Entries> keyring_load_for_write(const Keyring& keyring, KeyringLock& lock);

// Writes {"entries": entries, "v": 1} over keyring.json. Fails with "keyring.failed"; keyring.json
// is then as it was (or, when it was not a keyring, kept aside already).
[[nodiscard]] Status keyring_store(const Keyring& keyring, KeyringLock& lock, const Entries& entries);

// The stored text of a value: base64 of the sealed compact JSON.
[[nodiscard]] Result<std::string> keyring_seal(const Keyring& keyring, const json::Value& value);
// The plain JSON text of a stored value: nothing when the value is not a text (not ours to open);
// "keyring.unreadable" when it is not canonical base64, does not open, or is not UTF-8.
[[nodiscard]] Result<std::optional<std::string>> keyring_unseal_text(const Keyring& keyring,
                                                                     const json::Value& stored);
// The value of a stored value; "keyring.unreadable" when it is not a text or does not open as JSON.
[[nodiscard]] Result<json::Value> keyring_unseal(const Keyring& keyring, const json::Value& stored);

// One entry's value: nothing when the file or the entry is absent or the entry is not a text; a
// failure when the keyring or the entry exists but cannot be read, so that callers never take a
// broken keyring for a missing sign-in. Takes no lock.
[[nodiscard]] Result<std::optional<json::Value>> keyring_get(const Keyring& keyring, std::string_view name);

// Sets the entry to `value`, or removes it when `value` is nothing, inside one hold of the lock.
// Writes nothing when the entry already holds an equal value, or when there is nothing to remove
// (the entry is missing or does not open).
[[nodiscard]] Status keyring_update(const Keyring& keyring, std::string_view name,
                                    const std::optional<json::Value>& value);

// The last-write time of keyring.json in nanoseconds since 1970, or nothing when the file's metadata
// cannot be read (no file, for one): lets a reader notice another program's write.
[[nodiscard]] std::optional<std::int64_t> keyring_modified_time(const Keyring& keyring);

// Appends two lower-case hex digits per byte, most significant first.
void bytes_to_hex(std::string_view bytes, std::string& text);

}  // namespace zt::keyring
