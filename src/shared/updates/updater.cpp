#include "shared/updates/updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "codec/json/parse.hpp"
#include "core/base64.hpp"
#include "shared/http/fetch.hpp"
#include "shared/updates/semver.hpp"
#include "zav/i18n/i18n.hpp"

extern char** environ;

namespace zt::updates {
namespace {

constexpr std::string_view kBadManifest = "Could not fetch a valid release JSON from the remote";

std::expected<http::FetchAnswer, std::string> get(const UpdaterSettings& s, const std::string& url,
                                                  const char* accept, std::uint64_t limit,
                                                  const OnChunk* on_chunk) {
  http::FetchRequest request;
  request.url = url;
  request.headers = {std::string("Accept: ") + accept};
  request.connect_timeout = s.connect_timeout;
  request.stall_timeout = s.stall_timeout;
  request.max_bytes = limit;
  if (on_chunk) request.on_piece = *on_chunk;
  request.ca_file = s.ca_file;
  request.should_stop = s.should_stop;
  return http::fetch(request);
}

std::string_view without_v(std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  return version;
}

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string own_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

std::expected<std::optional<Release>, std::string> release_from_manifest(std::string_view manifest,
                                                                         std::string_view current_version,
                                                                         std::string_view platform) {
  auto parsed = json::parse_json(manifest);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kBadManifest));
  const json::Value& root = *parsed;
  const json::Value* version_value = root.find("version");
  if (!version_value || !version_value->is_string()) return std::unexpected(std::string(kBadManifest));
  const std::string version(without_v(version_value->as_string()));
  auto offered = parse_semver(version);
  auto running = parse_semver(without_v(current_version));
  if (!offered) return std::unexpected("the release's version " + version + " is not a semantic version");
  if (!running)
    return std::unexpected("the running version " + std::string(current_version) +
                           " is not a semantic version");
  if (compare_semver(*offered, *running) <= 0) return std::optional<Release>();
  const json::Value* platforms = root.find("platforms");
  const json::Value* entry = platforms && platforms->is_object() ? platforms->find(platform) : nullptr;
  if (!entry || !entry->is_object())
    return std::unexpected(i18n::tr("updates.no_platform", {{"platform", platform}}));
  Release r;
  r.version = version;
  r.notes = text_member(root, "notes");
  r.url = text_member(*entry, "url");
  r.signature = text_member(*entry, "signature");
  if (r.url.empty() || r.signature.empty()) return std::unexpected(std::string(kBadManifest));
  return std::optional<Release>(std::move(r));
}

std::expected<Updater, std::string> Updater::obtain(const UpdaterSettings& settings) {
  if (settings.endpoint.empty())
    return std::unexpected(std::string("Updater does not have any endpoints set."));
  if (!settings.endpoint.starts_with("https://")) {
    return std::unexpected(
        std::string("The configured updater endpoint must use a secure protocol like `https`."));
  }
  auto key = read_minisign_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  return Updater(settings, *key);
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  auto answer = get(settings_, settings_.endpoint, "application/json", kMaxManifestBytes, nullptr);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 204) return std::optional<Release>();
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected(std::string(kBadManifest) + " (status " + std::to_string(answer->status) + ")");
  }
  return release_from_manifest(answer->body, settings_.current_version, settings_.platform);
}

std::expected<std::string, std::string> Updater::download(const Release& release,
                                                          const OnChunk& on_chunk) const {
  if (!release.url.starts_with("https://"))
    return std::unexpected(std::string("the download address is not https"));
  auto answer = get(settings_, release.url, "application/octet-stream", 0, &on_chunk);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("Download request failed with status: " + std::to_string(answer->status));
  }
  auto signature_text = base64_decode(release.signature);
  if (!signature_text) return std::unexpected(std::string("the release's signature is not base64"));
  auto comment = verify_minisign(answer->body, *signature_text, key_);
  if (!comment) return std::unexpected(comment.error());
  const std::string signed_version = trusted_comment_version(*comment);
  if (signed_version.empty()) return std::unexpected(std::string("the signature names no version"));
  if (signed_version != release.version) {
    return std::unexpected("the signature is for version " + signed_version + ", not " + release.version);
  }
  return std::move(answer->body);
}

std::expected<void, std::string> Updater::install(const std::string& bytes) const {
  std::error_code ec;
  const std::filesystem::path cache = settings_.cache_dir;
  std::filesystem::create_directories(cache, ec);
  std::string folder_template = (cache / "update-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    return std::unexpected("the installer's folder could not be made: " + std::string(std::strerror(errno)));
  }
  const std::string installer = folder_template + "/installer";
  const int fd = ::open(installer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0)
    return std::unexpected("the installer could not be written: " + std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected("the installer could not be written: " + why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return std::unexpected("the installer could not be written: " + std::string(std::strerror(errno)));
  }
  ::chmod(installer.c_str(), 0700);

  std::vector<std::string> argv = {installer, "--passive",
                                   "--after", std::to_string(::getpid()),
                                   "--",      settings_.program.empty() ? own_program() : settings_.program};
  for (const auto& a : settings_.program_args_given ? settings_.program_args : own_arguments())
    argv.push_back(a);
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, installer.c_str(), nullptr, nullptr, raw.data(), environ);
  if (spawned != 0)
    return std::unexpected("the installer did not start: " + std::string(std::strerror(spawned)));
  return {};
}

}  // namespace zt::updates
