/*
 * Tracks what is on screen as a dim level and a set of item ids, and drives one window from it.
 * Effects pass through overlay_emit, which sends to a ready page or queues and starts the window;
 * the page's ready event empties the queue. When content goes, a delayed hide looks at the state
 * again before it acts, then starts the watcher that later destroys the window. New content is
 * recorded before its event goes out, so a hide already waiting finds it.
 */
#include "effects/overlay.hpp"

#include <algorithm>
#include <charconv>

#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "effects/media_folder.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::effects {
namespace {

constexpr std::chrono::milliseconds kHideMargin{80};
constexpr std::chrono::milliseconds kLookGap{50};
// Forty looks have 39 gaps between them, 1950 ms in total. On the last look the window is built
// even if the old one still exists, and a failure is then reported by create.
constexpr int kLooks = 40;
constexpr std::uint32_t kClearHideMs = 200;

}  // namespace

// `"+17"` with its quotes gives 17. An empty text, a sign other than one '+', trailing characters
// as in "12a" and a number beyond 64 bits give no id.
std::optional<std::uint64_t> media_done_id(std::string_view payload) {
  while (!payload.empty() && payload.front() == '"') payload.remove_prefix(1);
  while (!payload.empty() && payload.back() == '"') payload.remove_suffix(1);
  if (!payload.empty() && payload.front() == '+') payload.remove_prefix(1);
  if (payload.empty() || payload.front() < '0' || payload.front() > '9') return std::nullopt;
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), id);
  if (error != std::errc() || end != payload.data() + payload.size()) return std::nullopt;
  return id;
}

// The tasks take the clock from deps_, not from the moved-from parameter; this relies on deps_
// being declared before tasks_.
Overlay::Overlay(OverlayDeps deps) : deps_(std::move(deps)), tasks_(deps_.clock) {}

Overlay::~Overlay() {
  close();
}

void Overlay::close() {
  tasks_.close();
}

void Overlay::listen_overlay_events() {
  deps_.windows.listen("media-done",
                       [this](std::string_view, const std::string& payload) { on_media_done(payload); });
  deps_.windows.listen("overlay-ready", [this](std::string_view, const std::string&) { on_overlay_ready(); });
}

void Overlay::send(const std::string& event, const std::string& payload) {
  deps_.windows.emit(kOverlayLabel, event, payload);
}

void Overlay::overlay_emit(std::string_view event, json::Value payload, bool show_window, bool activity) {
  std::string text = json::json_value_to_string(payload);
  bool start_creation = false;
  {
    std::unique_lock lock(overlay_lock_);
    // Counted even when the event is only queued, so the idle watcher notices activity at its next
    // look.
    if (activity) ++shown_count_;
    if (page_ready_) {
      lock.unlock();
      if (show_window) show_overlay_window();
      send(std::string(event), text);
      return;
    }
    // Before the window is begun there is nothing to undo, so a clearing event is dropped. While
    // the page loads it is queued instead, because it must follow the events it cancels.
    if (!activity && !window_created_) return;
    queued_events_.push_back({std::string(event), std::move(text), show_window});
    // Set under the lock before the creation is posted, so that of several threads arriving
    // together only one starts a window.
    if (!window_created_) {
      window_created_ = true;
      start_creation = true;
    }
  }
  if (start_creation) {
    deps_.ui.post([this] { create_window(kLooks); });
  }
}

// Main thread. A window of the same label that is still going away is waited for, a look every
// 50 ms, 40 looks at most; then the window is built hidden and its page starts loading.
void Overlay::create_window(int looks_left) {
  if (deps_.windows.exists(kOverlayLabel) && looks_left > 1) {
    deps_.ui.post_after(kLookGap, [this, looks_left] { create_window(looks_left - 1); });
    return;
  }
  platform::shell::WindowSpec spec;
  spec.label = std::string(kOverlayLabel);
  spec.title = "ZAV Tiller overlay";
  spec.page = "overlay/overlay.html";
  spec.visible = false;
  spec.undecorated = true;
  spec.kind = platform::shell::WindowKind::overlay;
  if (Status made = deps_.windows.create(spec); !made) creation_failed(i18n::tr(made.error()));
}

// Puts the state back to "no window" and drops the queue, so the next event with activity starts a
// new attempt.
void Overlay::creation_failed(const std::string& error_text) {
  {
    std::lock_guard lock(overlay_lock_);
    window_created_ = false;
    queued_events_.clear();
  }
  if (deps_.log) deps_.log("error", i18n::tr("overlay_err.failed", {{"error", error_text}}));
}

// Takes the media lock itself. The idle watcher calls it while holding the overlay lock, so it
// must not take that one.
bool Overlay::has_content_locked_media() {
  if (dim_level_.load() != 0) return true;
  std::lock_guard lock(media_lock_);
  return !active_media_.empty();
}

bool Overlay::overlay_has_content() {
  return has_content_locked_media();
}

void Overlay::hide_overlay_later(std::uint32_t delay_ms) {
  tasks_.spawn("overlay-hide", [this, delay_ms] {
    if (!tasks_.wait(std::chrono::milliseconds(delay_ms) + kHideMargin)) return;
    // Content may have appeared during the wait; its own end will then schedule another hide.
    if (overlay_has_content()) return;
    deps_.ui.post([&windows = deps_.windows] {
      if (windows.exists(kOverlayLabel)) (void)windows.hide(kOverlayLabel);
    });
    start_overlay_idle_watch();
  });
}

void Overlay::start_overlay_idle_watch() {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(overlay_lock_);
    // One watcher is enough: a second hide leaves the running one alone, and without a ready page
    // there is nothing to destroy.
    if (idle_watch_running_ || !page_ready_) return;
    idle_watch_running_ = true;
    seen = shown_count_;
  }
  tasks_.spawn("overlay-idle", [this, seen]() mutable {
    while (true) {
      if (!tasks_.wait(deps_.idle_period)) {
        std::lock_guard lock(overlay_lock_);
        idle_watch_running_ = false;
        return;
      }
      {
        std::lock_guard lock(overlay_lock_);
        if (!page_ready_) {
          idle_watch_running_ = false;
          return;
        }
        // If the count went from 3 to 4 since the last look, 4 becomes the new mark and another
        // full period passes. An item or dim that stays on also keeps the window, even with an
        // unchanged count.
        if (shown_count_ != seen || has_content_locked_media()) {
          seen = shown_count_;
          continue;
        }
        // Cleared under the same lock as the check: an event arriving from here on queues and
        // starts a new window. The old one is destroyed later on the main thread, which is why
        // create_window may have to wait for it.
        window_created_ = false;
        page_ready_ = false;
        idle_watch_running_ = false;
      }
      deps_.ui.post([&windows = deps_.windows] {
        if (windows.exists(kOverlayLabel)) (void)windows.destroy(kOverlayLabel);
      });
      return;
    }
  });
}

void Overlay::show_overlay_window() {
  deps_.ui.post([&windows = deps_.windows] {
    if (windows.exists(kOverlayLabel)) (void)windows.show(kOverlayLabel);
  });
}

void Overlay::overlay_dim(std::uint8_t level, const std::string& color, std::uint32_t fade_ms) {
  dim_level_.store(level);
  // The exchange comes last in the condition, so the notice is used up only by a real dim without
  // a compositor, and it is logged once.
  if (level != 0 && !deps_.windows.composited() && !told_no_compositor_.exchange(true)) {
    if (deps_.log) deps_.log("info", i18n::tr("overlay.no_compositor"));
  }
  const bool on = level != 0;
  overlay_emit("dim", records::dim_payload_to_value(records::OverlayDim{level, color, fade_ms}), on, on);
  // The hide waits for the fade: 500 ms gives 580 ms with the margin.
  if (!on) hide_overlay_later(fade_ms);
}

void Overlay::show_overlay_media(const std::string& path, const records::Media& step) {
  const std::uint64_t id = next_media_id_.fetch_add(1);
  {
    std::lock_guard lock(media_lock_);
    // Recorded before the event is sent, so the page's "media-done" for this id cannot arrive
    // first.
    active_media_.insert(id);
  }
  const platform::Rect monitor = deps_.desktop.foreground_monitor_rect();
  records::OverlayMedia media;
  media.id = id;
  media.path = path;
  media.video = is_video_file(step.file);
  media.pos = step.pos;
  // The limits hold whatever the settings say: a size of 0 becomes 5 and 150 becomes 100.
  media.size = std::clamp<std::uint8_t>(step.size, 5, 100);
  media.seconds = step.seconds;
  media.volume = std::min<std::uint8_t>(step.volume, 100);
  media.rect = {monitor.x, monitor.y, monitor.width, monitor.height};
  overlay_emit("media", records::media_payload_to_value(media), true, true);
}

void Overlay::clear_overlay_media() {
  {
    std::lock_guard lock(media_lock_);
    // Emptied here because no "media-done" will follow for the removed items.
    active_media_.clear();
  }
  overlay_emit("media-clear", json::Value(), false, false);
  hide_overlay_later(kClearHideMs);
}

void Overlay::on_media_done(const std::string& payload_json) {
  const auto id = media_done_id(payload_json);
  if (!id) return;
  bool empty = false;
  {
    std::lock_guard lock(media_lock_);
    active_media_.erase(*id);
    empty = active_media_.empty();
  }
  // Only the items are checked here; a dim that is still on stops the hide when its wait ends.
  if (empty) hide_overlay_later(0);
}

void Overlay::on_overlay_ready() {
  std::vector<Queued> taken;
  {
    std::lock_guard lock(overlay_lock_);
    page_ready_ = true;
    // Moved out under the lock and sent after it is released. One show request covers the whole
    // batch and is posted before the events go out.
    taken.swap(queued_events_);
  }
  if (std::any_of(taken.begin(), taken.end(), [](const Queued& q) { return q.show_window; })) {
    show_overlay_window();
  }
  for (const auto& q : taken) send(q.event, q.payload);
}

// The locks are taken one after the other, so the item ids may be slightly newer than the other
// values.
Overlay::View Overlay::view() {
  View v;
  {
    std::lock_guard lock(overlay_lock_);
    v.queued = queued_events_.size();
    v.window_created = window_created_;
    v.page_ready = page_ready_;
    v.idle_watch_running = idle_watch_running_;
    v.shown_count = shown_count_;
  }
  std::lock_guard lock(media_lock_);
  v.active_media.assign(active_media_.begin(), active_media_.end());
  return v;
}

}  // namespace zt::effects
