// The overlay: a click-through window over every monitor whose page dims the screen and shows the
// pictures and videos of media steps over the monitor in front.
//
// The back end talks to the page only through events: it sends "dim", "media" and "media-clear";
// the page answers "overlay-ready" once it listens and "media-done" when an item has left the
// screen by itself. The window exists only while it is needed: the first event that shows
// something builds it, and events sent while its page loads wait in a queue until the page is
// ready. Once nothing is shown the window hides; an idle watcher then looks every ten minutes, and
// the first look that finds no activity since the previous one and nothing shown destroys it.
//
// Thread rules: every member may be called from any thread. Window operations run on the main
// thread (posted, never waited for); page events arrive there too. Two locks: the overlay lock,
// then (nested only in that order) the media lock. No lock is held while an event is sent or a
// window operation is posted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "codec/records/step.hpp"
#include "effects/short_tasks.hpp"
#include "platform/clock.hpp"
#include "platform/pc/windows.hpp"
#include "platform/shell/shell_ui.hpp"
#include "platform/shell/web_windows.hpp"

namespace zt::effects {

inline constexpr std::string_view kOverlayLabel = "overlay";

struct OverlayDeps {
  platform::shell::ShellUi& ui;
  platform::shell::WebWindows& windows;
  // The monitor of the window in front.
  platform::Windows& desktop;
  platform::Clock& clock;
  // Where failures go: (kind, already translated text).
  std::function<void(std::string_view kind, const std::string& text)> log;
  // How long the idle watcher waits between its looks.
  platform::Duration idle_period = std::chrono::seconds(600);
};

class Overlay {
 public:
  explicit Overlay(OverlayDeps deps);
  // Ends the hide timers and the idle watcher.
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Registers the page's two events; once, before any effect runs.
  void listen_overlay_events();

  // Dims the screen to `level` percent of `color` over `fade_ms`; 0 clears the veil and hides the
  // window once it has faded out.
  void overlay_dim(std::uint8_t level, const std::string& color, std::uint32_t fade_ms);
  // Shows the media step's file (`path`: its full path) on the monitor in front.
  void show_overlay_media(const std::string& path, const records::Media& step);
  // Removes every item; the page reports none of them as done.
  void clear_overlay_media();

  // Sends the event now, or queues it behind the window's creation. An event that shows nothing
  // (`activity` false) sent while no window exists or is being made is dropped.
  void overlay_emit(std::string_view event, json::Value payload, bool show_window, bool activity);
  // A dim is on or an item is shown.
  [[nodiscard]] bool overlay_has_content();
  // Hides the window `delay_ms` + 80 ms from now unless something is shown by then, then starts the
  // idle watcher.
  void hide_overlay_later(std::uint32_t delay_ms);
  void start_overlay_idle_watch();
  void show_overlay_window();

  // The page's events.
  void on_media_done(const std::string& payload_json);
  void on_overlay_ready();

  // Ends every timer and the watcher; nothing starts afterwards. Idempotent.
  void close();

  // For tests: the shared state as it stands.
  struct View {
    std::size_t queued = 0;
    bool window_created = false;
    bool page_ready = false;
    bool idle_watch_running = false;
    std::uint64_t shown_count = 0;
    std::vector<std::uint64_t> active_media;
  };
  [[nodiscard]] View view();

 private:
  struct Queued {
    std::string event;
    std::string payload;  // JSON text
    bool show_window = false;
  };

  void create_window(int looks_left);
  void creation_failed(const std::string& error_text);
  void send(const std::string& event, const std::string& payload);
  [[nodiscard]] bool has_content_locked_media();

  OverlayDeps deps_;
  std::mutex overlay_lock_;
  std::vector<Queued> queued_events_;
  bool window_created_ = false;
  bool page_ready_ = false;
  bool idle_watch_running_ = false;
  std::uint64_t shown_count_ = 0;

  std::mutex media_lock_;
  std::set<std::uint64_t> active_media_;

  std::atomic<std::uint8_t> dim_level_{0};
  std::atomic<std::uint64_t> next_media_id_{1};
  std::atomic<bool> told_no_compositor_{false};

  ShortTasks tasks_;
};

// The id a "media-done" payload names: the JSON text with its double quotes stripped from both
// ends, as an unsigned decimal number (a leading '+' allowed).
[[nodiscard]] std::optional<std::uint64_t> media_done_id(std::string_view payload_json);

}  // namespace zt::effects
