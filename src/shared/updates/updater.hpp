// The program's own updater: the release manifest, the download with its signature check, and the
// start of the installer.
//
// The manifest is JSON from one https address:
//   {"version": "0.7.3", "notes": "...", "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// where "signature" is the base64 of the minisign signature file of the installer. An answer 204
// means "no newer release". A release is offered only when its version is above the running one in
// semantic-version order. The download (at most 512 MiB: a larger Content-Length ends it at once, a
// body that grows past it ends there) goes into a file of its own, mode 0600, in a fresh 0700 folder
// "update-XXXXXX" under the cache folder, never into memory, and is verified there against the
// built-in public key (and its trusted comment's "version:" against the release). Only then is it
// made 0700 and started without a shell as
// [installer, "--passive", "--after", <pid>, "--", <program>, <its arguments...>]. The folder goes
// once the installer has opened its file, and on every failure; what an earlier run left is removed
// at the next start (remove_left_installers).
//
// Every request has a connect time-out and a stall time-out (no byte for that long).
//
// Thread rules: any thread; an Updater is read-only once obtained.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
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
  // The largest installer taken (tests make it small).
  std::uint64_t max_download_bytes = std::uint64_t{512} << 20;
  // The program the installer starts again; empty: this process's own.
  std::string program{};
  std::vector<std::string> program_args{};
  bool program_args_given = false;
  // True ends a request under way (the program is ending).
  std::function<bool()> should_stop{};
  // The end's stop: no check or download starts after it, and one under way ends.
  std::stop_token stop{};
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

// A downloaded (and, once download() gives it, verified) installer in its own folder under the
// cache folder. The folder is removed when this goes, whatever happened meanwhile.
class DownloadedInstaller {
 public:
  DownloadedInstaller() = default;
  explicit DownloadedInstaller(std::filesystem::path folder) : folder_(std::move(folder)) {}
  DownloadedInstaller(DownloadedInstaller&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  DownloadedInstaller& operator=(DownloadedInstaller&& other) noexcept;
  DownloadedInstaller(const DownloadedInstaller&) = delete;
  DownloadedInstaller& operator=(const DownloadedInstaller&) = delete;
  ~DownloadedInstaller() { remove(); }

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] std::filesystem::path file() const { return folder_ / "installer"; }
  // Removes the folder now (errors are ignored: the next start tries again).
  void remove();
  // Leaves the folder where it is, for the next start to remove.
  void keep() { folder_.clear(); }

 private:
  std::filesystem::path folder_;
};

// Removes the installer folders ("update-" and six characters) that earlier runs left in
// `cache_dir`. Errors are ignored.
void remove_left_installers(const std::filesystem::path& cache_dir);

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." or "The configured updater endpoint must
  // use a secure protocol like `https`.", or the public key's problem.
  [[nodiscard]] static std::expected<Updater, std::string> obtain(const UpdaterSettings& settings);

  // Nothing when there is no newer release.
  [[nodiscard]] std::expected<std::optional<Release>, std::string> check() const;
  // The verified installer; nothing of a failed download is left.
  [[nodiscard]] std::expected<DownloadedInstaller, std::string> download(const Release& release,
                                                                         const OnChunk& on_chunk) const;
  // Starts the installer; success once it runs. Its folder is removed either way. The caller then
  // ends the program.
  [[nodiscard]] std::expected<void, std::string> install(DownloadedInstaller installer) const;
  // The two halves of `install`, for a caller that must decide under its own lock whether the
  // installer may still start: the start alone (quick), then the wait of up to 3 s until the
  // installer holds its file, after which its folder goes (or stays for the next start to remove).
  [[nodiscard]] std::expected<pid_t, std::string> start_installer(const DownloadedInstaller& installer) const;
  void settle_installer(pid_t pid, DownloadedInstaller installer) const;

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
