// Self-update: the preferences in update.json, the last published status and its event "update",
// the background check, the download and install the streamer asks for, and the release history
// for the "what's new" dialog.
//
// A background task looks for a newer release 8 s after start and then 1800 s after each look
// ends; a release is only announced ("available"), never downloaded on its own. The download and
// the install run when the streamer asks (update_install). A release whose version the streamer
// skipped is remembered (`pending_update`) but not announced. Once the installer runs, the program
// stops every effect (held keys released, dim and brightness restored) and exits 0.
//
// Thread rules: every member may be called from any thread. The pending release and the last
// status each have their own mutex, held only for a copy or a replacement.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "codec/json/value.hpp"
#include "codec/records/payload_records.hpp"
#include "platform/clock.hpp"
#include "shared/updates/updater.hpp"

namespace zt::updates {

using records::UpdateStatus;

struct Config {
  std::filesystem::path dir;  // the settings folder: update.json lies beside config.json
  std::string version;        // the running program's
  std::string history_url;
  std::function<void(std::string_view kind, const std::string& text)> log;
  std::optional<std::string> older_version = std::string("0.3.11");
  // The program's end: once it is raised the service stops as `stop` does.
  std::stop_token end{};
};

struct Prefs {
  std::string skip;
  std::string seen;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// update.json's exact text: {"skip", "seen"} in that order, indented by two spaces, no newline at
// the end.
[[nodiscard]] std::string prefs_text(const Prefs& prefs);
// Any member order, other members ignored, a missing one empty; anything but white space after the
// object, or a file that does not read, gives both empty.
[[nodiscard]] Prefs parse_prefs(std::string_view text);

// The payload of "update" and of the status in update_state.
[[nodiscard]] std::string status_json(const UpdateStatus& status);

struct UpdateHooks {
  // Sends an event to the main window.
  std::function<void(std::string_view event, std::string payload_json)> emit_main;
  // Stops every effect and gives back what they hold; then `exit` ends the program with a code.
  std::function<void()> stop_all_effects;
  std::function<void(int code)> exit;
};

class UpdateService {
 public:
  UpdateService(Config config, UpdaterSettings updater, platform::Clock& clock, UpdateHooks hooks);
  // Ends the background task.
  ~UpdateService();
  // Ends the background task and every request under way, soon; nothing starts afterwards, no
  // installer above all (one that has already started is left to run).
  void stop();
  // Raised by `stop` (and so by the program's end): for requests made on the service's behalf.
  [[nodiscard]] std::stop_token stop_token() const { return stop_.get_token(); }
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts the background task on a thread of its own; once.
  void start_update_task(std::chrono::milliseconds first = std::chrono::seconds(8),
                         std::chrono::milliseconds period = std::chrono::seconds(1800));

  [[nodiscard]] Prefs update_prefs_read();
  void update_prefs_rw(const Prefs& prefs);
  void publish_update_status(const UpdateStatus& status);
  [[nodiscard]] UpdateStatus current_update_status();
  [[nodiscard]] std::string mark_version_seen();
  void skip_version(const std::string& version);

  // The failure of the look, as the feed line says it, or none (also when nothing was looked for
  // because a download or an install is under way).
  std::optional<std::string> check_for_update();
  void download_and_install_update();
  [[nodiscard]] std::optional<Release> pending_update();
  [[nodiscard]] bool update_installing() const { return installing_.load(); }

  // The command bodies that wait: update_check clears the skipped version first and gives the
  // check's failure; update_install checks first when no release is held. A second install while
  // one runs is ignored.
  std::optional<std::string> update_check();
  void update_install();

  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const std::string& ca_file() const { return updater_settings_.ca_file; }

 private:
  void log_info(std::string_view key, std::string_view arg, const std::string& value);
  void failed_install(const std::string& why);

  Config config_;
  UpdaterSettings updater_settings_;
  platform::Clock& clock_;
  UpdateHooks hooks_;

  std::mutex status_mutex_;
  UpdateStatus status_;
  std::mutex pending_mutex_;
  std::optional<Release> pending_;
  std::atomic<bool> installing_{false};
  std::atomic<bool> install_running_{false};
  // Held by `stop` while it raises `stop_` and by the install while it looks at it and starts the
  // installer, so that no installer starts after the stop.
  std::mutex install_gate_;
  std::stop_source stop_;

  std::mutex task_mutex_;
  platform::Condition task_wake_;
  bool stopping_ = false;
  std::thread task_;
  // Last, so it goes first: `stop` on the end's stop, while everything it touches is still there.
  std::optional<std::stop_callback<std::function<void()>>> end_link_;
};

// GET the release history with Accept-Language = the interface language, 15 s in all, ended
// sooner by `stop`; any JSON value, or the failure's text (a status outside 2xx is one).
[[nodiscard]] std::expected<json::Value, std::string> fetch_release_history(const std::string& url,
                                                                            const std::string& ca_file = {},
                                                                            std::stop_token stop = {});

}  // namespace zt::updates
