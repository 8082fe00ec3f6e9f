/*
 * Takes a release from its manifest to a running installer: the manifest's version is compared
 * with the running one, the installer is streamed to a file in a folder of its own, checked there
 * against the public key, and then spawned. Each step returns its result or the reason for the
 * failure as text. The folder belongs to a DownloadedInstaller, which is moved from the download
 * to the wait after the start, and its last holder deletes the folder or leaves it. Both requests
 * go through one helper, so they share time-outs, roots and stop.
 */
#include "shared/updates/updater.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codec/json/parse.hpp"
#include "core/base64.hpp"
#include "shared/http/fetch.hpp"
#include "shared/updates/semver.hpp"
#include "zav/i18n/i18n.hpp"

extern char** environ;

namespace zt::updates {
namespace {

constexpr std::string_view kBadManifest = "Could not fetch a valid release JSON from the remote";

// `on_chunk` is a pointer so that the manifest request can pass null for no progress. Without
// `on_body` the caller reads the answer's body, as check does; download passes it to send the
// pieces to its file.
std::expected<http::FetchAnswer, std::string> get(const UpdaterSettings& s, const std::string& url,
                                                  const char* accept, std::uint64_t limit,
                                                  const OnChunk* on_chunk,
                                                  std::function<bool(std::string_view)> on_body = {},
                                                  std::function<void()> on_body_restart = {}) {
  http::FetchRequest request;
  request.on_body = std::move(on_body);
  request.on_body_restart = std::move(on_body_restart);
  request.url = url;
  request.headers = {std::string("Accept: ") + accept};
  request.connect_timeout = s.connect_timeout;
  request.stall_timeout = s.stall_timeout;
  request.max_bytes = limit;
  if (on_chunk) request.on_piece = *on_chunk;
  request.ca_file = s.ca_file;
  request.should_stop = s.should_stop;
  request.stop = s.stop;
  return http::fetch(request);
}

// Takes off one "v" or "V" at most, because parse_semver accepts none: "v0.7.3" becomes "0.7.3".
// The result points into the argument's text and must not outlive it.
std::string_view without_v(std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  return version;
}

// A missing member and one that is not a string both give an empty text, which
// release_from_manifest refuses for the address and the signature but accepts for the notes.
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::size_t start = 0;
  // Each argument ends with a zero byte, so "p\0\0x\0" gives "p", "" and "x": empty arguments are
  // kept. The first entry, the program's name, is dropped below because start_installer passes the
  // program separately.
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

// Reads errno, so it must follow the failed call with no other system call between them.
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A write may take only part of the bytes, so the rest is offered again until none is left; one
// interrupted by a signal is simply repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file's bytes mapped for reading, so that a large installer is checked without a copy in memory.
class MappedFile {
 public:
  explicit MappedFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    size_ = static_cast<std::size_t>(info.st_size);
    ok_ = true;
    // mmap refuses a length of zero, so an empty file counts as read and gives an empty view,
    // which then goes through the signature check like other content.
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
      ok_ = false;
      return;
    }
    data_ = at;
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string_view bytes() const {
    return data_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

bool is_installer_folder_name(std::string_view name) {
  // "update-" has 7 characters and mkdtemp fills in 6 more, which makes 13.
  return name.size() == 13 && name.starts_with("update-");
}

// Whether the started installer holds its file: run from it (a binary), or opened by the interpreter
// of a script. Only then may the file go; an ended installer needs it no more either.
bool installer_holds(pid_t pid, const std::filesystem::path& file) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (std::filesystem::read_symlink(proc + "/exe", ec) == file) return true;
  std::ifstream stat_file(proc + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return true;  // gone
  // The state letter stands two places after the command name's closing bracket. The name may hold
  // brackets itself, so the last one counts: in "42 (a) b) Z 1" the letter is Z. An ended child
  // stays listed in this state until its parent waits for it.
  const auto close = line.rfind(')');
  if (close != std::string::npos && close + 2 < line.size() &&
      (line[close + 2] == 'Z' || line[close + 2] == 'X'))
    return true;  // ended
  std::filesystem::directory_iterator it(proc + "/fd", ec);
  if (ec) return false;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code link_ec;
    if (std::filesystem::read_symlink(it->path(), link_ec) == file) return true;
  }
  return false;
}

}  // namespace

DownloadedInstaller& DownloadedInstaller::operator=(DownloadedInstaller&& other) noexcept {
  // Without this test a move onto itself would delete the very folder it should keep. Emptying
  // `other` leaves its destructor nothing to remove, so one object owns the folder at a time.
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

void DownloadedInstaller::remove() {
  // An empty path means that nothing is owned: default-made, moved from, kept or already removed.
  // The destructor can therefore follow an explicit remove without harm.
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

void remove_left_installers(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(cache_dir, ec);
  if (ec) return;
  // The names are collected before the first removal, since it is unspecified whether a directory
  // iterator sees changes made during the walk.
  std::vector<std::filesystem::path> left;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_installer_folder_name(it->path().filename().native())) left.push_back(it->path());
  }
  for (const auto& folder : left) {
    // A link of that name is removed, never followed.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

std::expected<std::optional<Release>, std::string> release_from_manifest(std::string_view manifest,
                                                                         std::string_view current_version,
                                                                         std::string_view platform) {
  auto parsed = json::parse_json(manifest);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kBadManifest));
  const json::Value& root = *parsed;
  const json::Value* version_value = root.find("version");
  if (!version_value || !version_value->is_string()) return std::unexpected(std::string(kBadManifest));
  // The version is kept without its "v", and download compares this same text with the version in
  // the signature.
  const std::string version(without_v(version_value->as_string()));
  auto offered = parse_semver(version);
  auto running = parse_semver(without_v(current_version));
  if (!offered) return std::unexpected("the release's version " + version + " is not a semantic version");
  if (!running)
    return std::unexpected("the running version " + std::string(current_version) +
                           " is not a semantic version");
  // Runs before the platform is looked up, so a release that is not newer is no error even when it
  // lacks this platform. With 0.7.3 running, "v0.7.3" compares as 0 and gives nothing.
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
  // Must come before the range test: 204 lies within 200 to 299, and its empty body would fail as
  // JSON.
  if (answer->status == 204) return std::optional<Release>();
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected(std::string(kBadManifest) + " (status " + std::to_string(answer->status) + ")");
  }
  return release_from_manifest(answer->body, settings_.current_version, settings_.platform);
}

std::expected<DownloadedInstaller, std::string> Updater::download(const Release& release,
                                                                  const OnChunk& on_chunk) const {
  // This address comes from the manifest, so the endpoint's own https check in obtain does not
  // cover it.
  if (!release.url.starts_with("https://"))
    return std::unexpected(std::string("the download address is not https"));
  auto signature_text = base64_decode(release.signature);
  if (!signature_text) return std::unexpected(std::string("the release's signature is not base64"));

  std::error_code ec;
  const std::filesystem::path cache = settings_.cache_dir;
  std::filesystem::create_directories(cache, ec);
  std::string folder_template = (cache / "update-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr)
    return std::unexpected(system_error("the installer's folder could not be made"));
  // From here on every early return deletes the folder through this object's destructor.
  DownloadedInstaller held{std::filesystem::path(folder_template)};
  const std::string installer = held.file().string();
  // 0600 while it is unchecked: nothing runs it before its signature holds.
  const int fd = ::open(installer.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error("the installer could not be written"));
  // Declared after `held`, so the file is closed before the folder goes. On success it is closed
  // by the time download returns, which start_installer needs: Linux refuses to execute a file
  // that is still open for writing.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  int write_error = 0;
  auto on_body = [fd, &write_error](std::string_view piece) {
    if (write_all(fd, piece)) return true;
    // Never left at zero, because a non-zero value is how the code after the request tells a disk
    // failure from a network one.
    write_error = errno != 0 ? errno : EIO;
    return false;
  };
  // Both calls are needed when the body starts over: truncating alone leaves the write position
  // where it was, and the next piece would follow a gap of zero bytes.
  auto on_restart = [fd] {
    (void)::ftruncate(fd, 0);
    (void)::lseek(fd, 0, SEEK_SET);
  };
  auto answer = get(settings_, release.url, "application/octet-stream", settings_.max_download_bytes,
                    &on_chunk, on_body, on_restart);
  if (!answer) {
    if (write_error != 0)
      return std::unexpected("the installer could not be written: " +
                             std::string(std::strerror(write_error)));
    return std::unexpected(answer.error());
  }
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("Download request failed with status: " + std::to_string(answer->status));
  }
  if (::fsync(fd) != 0) return std::unexpected(system_error("the installer could not be written"));
  {
    // The check reads the file back through the descriptor it was written with, so it covers the
    // bytes that reached the file, not the pieces as received.
    const MappedFile mapped(fd);
    if (!mapped.ok()) return std::unexpected(system_error("the installer could not be read back"));
    auto comment = verify_minisign(mapped.bytes(), *signature_text, key_);
    if (!comment) return std::unexpected(comment.error());
    const std::string signed_version = trusted_comment_version(*comment);
    if (signed_version.empty()) return std::unexpected(std::string("the signature names no version"));
    // The texts must be equal. An installer signed for 0.7.2 but listed as 0.7.3 passes the
    // signature check and is refused here.
    if (signed_version != release.version) {
      return std::unexpected("the signature is for version " + signed_version + ", not " + release.version);
    }
  }
  if (::fchmod(fd, 0700) != 0) return std::unexpected(system_error("the installer could not be written"));
  return held;
}

std::expected<pid_t, std::string> Updater::start_installer(const DownloadedInstaller& held) const {
  const std::filesystem::path file = held.file();
  const std::string installer = file.string();
  std::vector<std::string> argv = {installer, "--passive",
                                   "--after", std::to_string(::getpid()),
                                   "--",      settings_.program.empty() ? own_program() : settings_.program};
  // The flag tells an empty list given on purpose from none given; only the latter takes this
  // process's own arguments.
  for (const auto& a : settings_.program_args_given ? settings_.program_args : own_arguments())
    argv.push_back(a);
  // These pointers lead into the strings of `argv`, so they are taken only once it is complete: a
  // later push_back could move the strings. The null ends the list for posix_spawn.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, installer.c_str(), nullptr, nullptr, raw.data(), environ);
  // posix_spawn returns its error number instead of setting errno, so system_error does not fit
  // here.
  if (spawned != 0)
    return std::unexpected("the installer did not start: " + std::string(std::strerror(spawned)));
  return pid;
}

void Updater::settle_installer(pid_t pid, DownloadedInstaller held) const {
  const std::filesystem::path file = held.file();
  // A script's interpreter opens the file only after the start: the folder goes once the installer
  // holds it (or has ended). One that takes longer keeps it until the next start removes it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!installer_holds(pid, file)) {
    // After 3 s without a sign the folder is given up, not deleted, since a slow interpreter may
    // still have to open the file. The steady clock keeps the limit unaffected by changes to the
    // system time.
    if (std::chrono::steady_clock::now() > until) {
      held.keep();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  held.remove();
}

std::expected<void, std::string> Updater::install(DownloadedInstaller held) const {
  // The start only borrows `held`: if it fails, the folder goes when this function returns. After
  // a good start the ownership passes to settle_installer.
  auto pid = start_installer(held);
  if (!pid) return std::unexpected(std::move(pid).error());
  settle_installer(*pid, std::move(held));
  return {};
}

}  // namespace zt::updates
