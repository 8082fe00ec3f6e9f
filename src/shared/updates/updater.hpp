// The program's own updater: the release manifest, the download with its signature check, and the
// start of the installer.
//
// The manifest is JSON from one https address:
//   {"version": "0.7.3", "notes": "...", "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// where "signature" is the base64 of the minisign signature file of the installer. An answer 204
// means "no newer release". A release is offered only when its version is above the running one in
// semantic-version order. The download is held in memory and verified against the built-in public
// key (and its trusted comment's "version:" against the release) before anything is written. The
// installer is then written, mode 0700, into a fresh 0700 folder under the cache folder and started
// without a shell as [installer, "--passive", "--after", <pid>, "--", <program>, <its arguments...>].
//
// Every request has a connect time-out and a stall time-out (no byte for that long).
//
// Thread rules: any thread; an Updater is read-only once obtained.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/updates/minisign.hpp"

namespace zt::updates {

struct UpdaterSettings {
  std::string endpoint;    // the manifest's address
  std::string public_key;  // minisign public key (see read_minisign_key)
  std::string current_version;
  std::string platform = "linux-x86_64";
  // Tests: the roots to trust instead of the system's.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds stall_timeout{60000};
  // Where the installer's folder is made.
  std::string cache_dir;
  // The program the installer starts again; empty: this process's own.
  std::string program{};
  std::vector<std::string> program_args{};
  bool program_args_given = false;
  // True ends a request under way (the program is ending).
  std::function<bool()> should_stop{};
};

struct Release {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the signature file's text
  friend bool operator==(const Release&, const Release&) = default;
};

// Each body piece's length, and the answer's Content-Length when it gave a number.
using OnChunk = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> content_length)>;

// The largest manifest read; a longer answer is a failed check.
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." or "The configured updater endpoint must
  // use a secure protocol like `https`.", or the public key's problem.
  [[nodiscard]] static std::expected<Updater, std::string> obtain(const UpdaterSettings& settings);

  // Nothing when there is no newer release.
  [[nodiscard]] std::expected<std::optional<Release>, std::string> check() const;
  // The verified installer's bytes.
  [[nodiscard]] std::expected<std::string, std::string> download(const Release& release,
                                                                 const OnChunk& on_chunk) const;
  // Writes and starts the installer; success once it runs. The caller then ends the program.
  [[nodiscard]] std::expected<void, std::string> install(const std::string& bytes) const;

  [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, MinisignKey key) : settings_(std::move(settings)), key_(key) {}
  UpdaterSettings settings_;
  MinisignKey key_;
};

// The release a manifest offers over `current_version`, nothing when it is not newer, or the reason
// it cannot be read ("updates.no_platform" translated when the platform has no entry).
[[nodiscard]] std::expected<std::optional<Release>, std::string> release_from_manifest(
    std::string_view manifest, std::string_view current_version, std::string_view platform);

}  // namespace zt::updates
