/*
 * Runs the update service around Updater: a background thread looks for releases, and a separate
 * request downloads and installs the one that was found. A look stores the release as pending and
 * announces it through the status; the install works from a copy of that pending release. Status,
 * pending release and task state each have their own mutex, and hooks are called with none of them
 * held. Stopping raises one stop source that ends requests, and a gate shared with the install
 * decides whether an installer may still start.
 */
#include "shared/updates/updates.hpp"

#include <cmath>
#include <cstdio>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/start_thread.hpp"
#include "platform/files.hpp"
#include "shared/http/fetch.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/i18n/system_detail.hpp"

namespace zt::updates {
namespace {

// update.json is rewritten whole by every change; one writer at a time in this process.
std::mutex& prefs_file_mutex() {
  // One mutex for the whole process, not one per service, because every write goes through the
  // same temporary file name.
  static std::mutex m;
  return m;
}

}  // namespace

std::string prefs_text(const Prefs& prefs) {
  std::string out = "{\n  \"skip\": ";
  json::append_escaped(out, prefs.skip);
  out += ",\n  \"seen\": ";
  json::append_escaped(out, prefs.seen);
  out += "\n}";
  return out;
}

Prefs parse_prefs(std::string_view text) {
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  Prefs prefs;
  // Pairs each member name with the field it fills. A value that is not a string discards both
  // fields, even one already read: {"skip":"0.7.3","seen":5} gives two empty texts.
  for (auto [key, field] : {std::pair{"skip", &prefs.skip}, {"seen", &prefs.seen}}) {
    const json::Value* v = parsed->find(key);
    if (v == nullptr) continue;
    if (!v->is_string()) return {};
    *field = v->as_string();
  }
  return prefs;
}

std::string status_json(const UpdateStatus& s) {
  std::string out = "{\"state\":";
  json::append_escaped(out, s.state);
  out += ",\"version\":";
  json::append_escaped(out, s.version);
  out += ",\"notes\":";
  json::append_escaped(out, s.notes);
  out += ",\"detail\":";
  json::append_escaped(out, s.detail);
  out += ",\"progress\":";
  json::append_f32(out, s.progress);
  out += '}';
  return out;
}

UpdateService::UpdateService(Config config, UpdaterSettings updater, platform::Clock& clock,
                             UpdateHooks hooks)
    : config_(std::move(config)),
      updater_settings_(std::move(updater)),
      clock_(clock),
      hooks_(std::move(hooks)),
      task_wake_(clock) {
  // Every Updater made from these settings carries this hook, which holds a plain pointer to the
  // service, so the service must outlive its requests.
  updater_settings_.should_stop = [this] { return stop_.stop_requested(); };
  // An installer started by an earlier run has long opened its file (or ended) by now.
  remove_left_installers(updater_settings_.cache_dir);
  // Runs `stop` at once when the end has already begun.
  if (config_.end.stop_possible()) end_link_.emplace(config_.end, [this] { stop(); });
}

UpdateService::~UpdateService() {
  // Destroying the callback waits for a `stop` that it is running on another thread, so none can
  // arrive from the end afterwards. The task is then told to stop before it is joined; the other
  // way round the join could last a whole period.
  end_link_.reset();
  stop();
  if (task_.joinable()) task_.join();
}

// The gate makes the order definite: either the install sees the stop and starts nothing, or its
// installer was already started. The two locks are taken one after the other, never together, and
// a second call changes nothing.
void UpdateService::stop() {
  {
    std::lock_guard gate(install_gate_);
    stop_.request_stop();
  }
  {
    // Set under the mutex the task waits with, so the change cannot fall between its test of the
    // flag and its sleep and be missed.
    std::lock_guard lock(task_mutex_);
    stopping_ = true;
  }
  task_wake_.notify_all();
}

void UpdateService::start_update_task(std::chrono::milliseconds first, std::chrono::milliseconds period) {
  std::lock_guard lock(task_mutex_);
  if (task_.joinable() || stopping_) return;
  auto started = start_thread("zt-updates", [this, first, period] {
    // Gives true when the whole span has passed and false when the service is stopping. It waits
    // on the condition rather than sleeping, so `stop` ends even a long period at once.
    auto wait = [this](std::chrono::milliseconds span) {
      std::unique_lock held(task_mutex_);
      return !task_wake_.wait_for(held, span, [this] { return stopping_; });
    };
    if (!wait(first)) return;
    while (true) {
      // The returned text is dropped here. The period is counted from the end of a look: with 1800
      // s, one that takes 20 s puts 1820 s between two starts.
      check_for_update();
      if (!wait(period)) return;
    }
  });
  // Without a thread the program looks for no update in this run; it goes on.
  if (!started) {
    std::fprintf(stderr, "updates: no thread for the update task: %s\n", started.error().c_str());
    return;
  }
  task_ = std::move(*started);
}

void UpdateService::log_info(std::string_view key, std::string_view arg, const std::string& value) {
  if (config_.log) config_.log("info", i18n::tr(key, {{std::string(arg), value}}));
}

Prefs UpdateService::update_prefs_read() {
  auto read = platform::read_file(config_.dir / "update.json");
  // No text to read gives empty preferences, as on a first start.
  if (!read || !*read) return {};
  return parse_prefs(**read);
}

void UpdateService::update_prefs_rw(const Prefs& prefs) {
  std::lock_guard lock(prefs_file_mutex());
  (void)platform::write_file_replacing(config_.dir / "update.json", prefs_text(prefs), "update.json.tmp");
}

void UpdateService::publish_update_status(const UpdateStatus& status) {
  {
    std::lock_guard lock(status_mutex_);
    status_ = status;
  }
  // Sent after the lock is released, so a hook that asks for the current status does not deadlock.
  if (hooks_.emit_main) hooks_.emit_main("update", status_json(status));
}

UpdateStatus UpdateService::current_update_status() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::string UpdateService::mark_version_seen() {
  // Settings without an update.json come from a program that did not write one yet, so
  // `older_version` stands in for the version last seen. With the default, config.json alone gives
  // "0.3.11", both files give the stored `seen`, and neither gives an empty text. This must be
  // decided before the write below, which creates update.json.
  std::optional<std::string> candidate = config_.older_version;
  std::error_code ec;
  if (candidate && (std::filesystem::exists(config_.dir / "update.json", ec) ||
                    !std::filesystem::exists(config_.dir / "config.json", ec))) {
    candidate.reset();
  }
  Prefs prefs = update_prefs_read();
  std::string result = candidate ? *candidate : prefs.seen;
  prefs.seen = config_.version;
  // A skip of the version now running has served its purpose.
  if (prefs.skip == config_.version) prefs.skip.clear();
  update_prefs_rw(prefs);
  return result;
}

void UpdateService::skip_version(const std::string& version) {
  Prefs prefs = update_prefs_read();
  prefs.skip = version;
  update_prefs_rw(prefs);
  // Replaces the announcement with a default status. The pending release stays, so an install
  // asked for later can still use it.
  publish_update_status(UpdateStatus{});
}

std::optional<Release> UpdateService::pending_update() {
  std::lock_guard lock(pending_mutex_);
  return pending_;
}

std::optional<std::string> UpdateService::check_for_update() {
  if (stop_.stop_requested()) return std::nullopt;
  const UpdateStatus now = current_update_status();
  // A look during a download or an install would overwrite its status.
  if (now.state == "downloading" || now.state == "installing") return std::nullopt;
  auto updater = Updater::obtain(updater_settings_);
  if (!updater) {
    publish_update_status(UpdateStatus{"error", "", "", updater.error(), 0.0f});
    return i18n::tr("updates.check_failed", {{"error", updater.error()}});
  }
  auto found = updater->check();
  // A failed request is only logged and returned, and the published status stays as it is;
  // settings that obtain refuses are published as an error.
  if (!found) {
    std::string line = i18n::tr("updates.check_failed", {{"error", i18n::system_detail(found.error())}});
    if (config_.log) config_.log("info", line);
    return line;
  }
  if (!*found) return std::nullopt;
  const Release release = **found;
  {
    // Stored before the skip is tested, so a skipped release is not announced but can still be
    // installed on request.
    std::lock_guard lock(pending_mutex_);
    pending_ = release;
  }
  if (update_prefs_read().skip == release.version) return std::nullopt;
  publish_update_status(UpdateStatus{"available", release.version, release.notes, "", 0.0f});
  return std::nullopt;
}

void UpdateService::download_and_install_update() {
  const auto held = pending_update();
  if (!held) return;
  const Release release = *held;
  publish_update_status(UpdateStatus{"downloading", release.version, release.notes, "", 0.0f});
  log_info("updates.downloading", "version", release.version);
  auto updater = Updater::obtain(updater_settings_);
  if (!updater) {
    publish_update_status(UpdateStatus{"error", release.version, release.notes, updater.error(), 0.0f});
    return;
  }
  std::uint64_t received = 0;
  const OnChunk on_chunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
    received += chunk;
    // Without a length there is no fraction to give. With one, 3 MiB received of 12 MiB gives
    // 0.25.
    if (!length || *length == 0) return;
    const float progress = static_cast<float>(received) / static_cast<float>(*length);
    // Goes straight to the hook and leaves the stored status alone, so current_update_status shows
    // progress 0 until the download is over.
    if (hooks_.emit_main) {
      hooks_.emit_main(
          "update", status_json(UpdateStatus{"downloading", release.version, release.notes, "", progress}));
    }
  };
  auto downloaded = updater->download(release, on_chunk);
  if (!downloaded) {
    publish_update_status(UpdateStatus{"error", release.version, release.notes, downloaded.error(), 0.0f});
    return;
  }
  publish_update_status(UpdateStatus{"installing", release.version, release.notes, "", 1.0f});
  log_info("updates.installing", "version", release.version);
  // Declared outside the block so that the gate covers only the test and the start. The wait of up
  // to 3 s in settle_installer comes after it and does not hold up `stop`.
  std::expected<pid_t, std::string> started;
  {
    std::lock_guard gate(install_gate_);
    // The streamer quit while the download ran: an installer now would start the program again.
    // The download goes with `downloaded`.
    if (stop_.stop_requested()) return;
    // Raised before the start, so update_installing is already true when the installer begins to
    // run, and lowered again if it did not start.
    installing_.exchange(true);
    started = updater->start_installer(*downloaded);
    if (!started) installing_.exchange(false);
  }
  if (!started) {
    publish_update_status(UpdateStatus{"error", release.version, release.notes, started.error(), 0.0f});
    return;
  }
  updater->settle_installer(*started, std::move(*downloaded));
  // The installer runs and waits for this process: give back everything effects hold, then go.
  if (hooks_.stop_all_effects) hooks_.stop_all_effects();
  if (hooks_.exit) hooks_.exit(0);
}

std::optional<std::string> UpdateService::update_check() {
  Prefs prefs = update_prefs_read();
  // Cleared before the look, which would otherwise stay silent about the skipped version.
  prefs.skip.clear();
  update_prefs_rw(prefs);
  return check_for_update();
}

void UpdateService::update_install() {
  // The exchange claims the install in one step, so of two callers at once only one goes on.
  // `done` gives the claim back on every way out, exceptions included.
  if (stop_.stop_requested() || install_running_.exchange(true)) return;
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running.store(false); }
  } done{install_running_};
  try {
    // If the look finds nothing, no release is pending and the next call returns at once.
    if (!pending_update()) check_for_update();
    download_and_install_update();
  } catch (const std::exception& error) {
    failed_install(error.what());
  } catch (...) {
    failed_install("unknown error");
  }
}

void UpdateService::failed_install(const std::string& why) {
  // However it failed, the next install may start, and the strip says why.
  installing_.store(false);
  const std::optional<Release> release = pending_update();
  UpdateStatus status{"error", release ? release->version : "", release ? release->notes : "", why, 0.0f};
  // Publishing calls a hook that may throw. The status is then stored directly, so that the
  // failure can still be read and no exception leaves update_install.
  try {
    publish_update_status(status);
  } catch (...) {
    std::lock_guard lock(status_mutex_);
    status_ = status;
  }
}

std::expected<json::Value, std::string> fetch_release_history(const std::string& url,
                                                              const std::string& ca_file,
                                                              std::stop_token stop) {
  http::FetchRequest request;
  request.url = url;
  request.headers = {"Accept-Language: " + std::string(i18n::lang_code(i18n::i18n_current_lang()))};
  request.total_timeout = std::chrono::seconds(15);
  request.stall_timeout = std::chrono::seconds(15);
  // 16 << 20 is 16,777,216 bytes, or 16 MiB.
  request.max_bytes = 16 << 20;
  request.ca_file = ca_file;
  // The hook keeps its own copy of the token, and a default token, which can never be raised, sets
  // none.
  if (stop.stop_possible()) request.should_stop = [stop] { return stop.stop_requested(); };
  auto answer = http::fetch(request);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status >= 300) {
    return std::unexpected("the release history answered status " + std::to_string(answer->status));
  }
  auto parsed = json::parse_json(answer->body);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

}  // namespace zt::updates
