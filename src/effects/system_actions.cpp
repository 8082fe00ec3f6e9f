/*
 * Carries out the steps that touch the desktop: starting programs, opening links, closing the
 * game, changing the pointer speed and moving the mouse. The step functions trim or clamp what the
 * record holds and act through `s.pc`; a failed start, open or close goes to the log, not to the
 * caller. Work that must happen later runs as a named task in `s.tasks` and gives up as soon as a
 * wait returns false, while the wander runs in its caller and watches the generation. The pointer
 * speed is shared between steps: the first change saves it, and only the timer with the newest
 * token may put it back.
 */
#include "effects/system_actions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include "effects/shell_words.hpp"
#include "effects/steps.hpp"
#include "platform/pc/exe_names.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;

// Compares with fixed ASCII characters, so the locale plays no part and a negative `char` from
// UTF-8 text is harmless, which it would not be for `std::isspace`.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result points into the caller's text, which must outlive it; text of nothing but blanks
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// "scheme:..." as links are written: a letter, then letters, digits, '+', '-' or '.', then ':'. A
// one-letter scheme would be a drive letter, which no link has.
bool has_uri_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  // `std::isalpha` is undefined for negative values other than EOF, hence the cast, here and
  // below.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> foreground_exe(platform::Windows& windows) {
  const auto window = windows.foreground_window();
  if (!window) return std::nullopt;
  return windows.window_exe(*window);
}

std::expected<void, std::string> shell_execute(const platform::Pc& pc, std::string_view verb,
                                               const std::string& file, const std::string& params,
                                               bool /*hidden*/, const std::string& folder) {
  // Desktop programs have no hidden start: `hidden` cannot be honoured here and is not needed to be.
  if (verb == "runas") return std::unexpected(std::string("elevation is not available on this system"));
  if (verb != "open") return std::unexpected("unknown verb " + std::string(verb));
  // Split before the target's kind is known, so an unclosed quote fails the call even for a link
  // or a document, which would not use the words.
  auto words = split_shell_words(params);
  if (!words) return std::unexpected(words.error());
  if (ascii_lower(file).ends_with(".desktop")) return pc.shell.launch_desktop_file(file, *words);
  if (has_uri_scheme(file)) return pc.shell.open_uri(file, 0);
  // Only a name that is neither a desktop entry nor a link is looked up as a program; one that is
  // not found falls through to `open_file`.
  if (auto exe = pc.processes.find_executable(file)) {
    std::string path = *exe;
    // The program starts in `folder`, so a relative path must not depend on where we stand.
    if (!path.starts_with('/')) path = std::filesystem::absolute(path).string();
    // The program sees the name as it was given, not the resolved path: "tool" found at
    // /usr/bin/tool is spawned from there with "tool" as argv[0].
    std::vector<std::string> argv{file};
    argv.insert(argv.end(), words->begin(), words->end());
    auto pid = pc.processes.spawn(path, argv, folder);
    if (!pid) return std::unexpected(pid.error());
    return {};
  }
  return pc.shell.open_file(file);
}

void run_step(EffectsShared& s, const records::step::Run& step) {
  // Blanks go first, since quotes can only be stripped once they stand at the ends. Blanks inside
  // the quotes stay part of the path.
  std::string_view path = trim(step.path);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  // Logs the path as the step has it, quotes and blanks included, so the user recognises the
  // setting.
  auto failed = [&](const std::string& why) {
    s.log("error", "effects.run_failed", {{"path", step.path}, {"why", why}});
  };
  if (path.empty()) return failed("empty path");
  const std::string file(path);
  if (ascii_lower(file).ends_with(".ps1")) {
    // A PowerShell script runs with its arguments after its path, never through a shell.
    const auto pwsh = s.pc.processes.find_executable("pwsh");
    if (!pwsh) return failed("PowerShell (pwsh) is not installed");
    auto words = split_shell_words(step.args);
    if (!words) return failed(words.error());
    // `-File` must stay the last option: PowerShell hands everything after the script's path to
    // the script.
    std::vector<std::string> argv{"pwsh", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", file};
    argv.insert(argv.end(), words->begin(), words->end());
    // Unlike the programs below, a script is spawned with an empty folder, not with the one it
    // lies in.
    auto pid = s.pc.processes.spawn(*pwsh, argv, "");
    if (!pid) failed(pid.error());
    return;
  }
  // "/opt/My Tools/tool" gives "/opt/My Tools", "/tool" gives "/", and a bare "tool" gives no
  // folder.
  const auto slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : (slash == 0 ? "/" : file.substr(0, slash));
  auto done = shell_execute(s.pc, "open", file, step.args, step.hidden, folder);
  if (!done) failed(done.error());
}

void open_step(EffectsShared& s, const records::step::Open& step) {
  const std::string url(trim(step.url));
  auto failed = [&](const std::string& why) {
    s.log("error", "effects.open_failed", {{"url", step.url}, {"why", why}});
  };
  if (url.empty()) return failed("empty link");
  // Read before anything is opened, because the opened program may take the foreground from the
  // game.
  const auto game = s.pc.windows.foreground_window();
  std::optional<platform::Rect> area;
  if (game && step.on_game_screen) area = s.pc.windows.work_area_near(*game);
  // The request's server time lets the opened program come to the front over the game.
  const std::uint32_t time = s.pc.windows.event_time();
  auto done = has_uri_scheme(url) ? s.pc.shell.open_uri(url, time) : s.pc.shell.open_file(url);
  if (!done) return failed(done.error());
  if (!area) return;
  const std::int64_t own = s.pc.processes.own_pid();
  const auto until = s.clock.now() + 8s;
  // The task outlives this call, so it copies all it needs except `s`, which must live as long as
  // the tasks do.
  s.tasks.spawn("zt-win-mover", [&s, rect = *area, game = *game, own, until] {
    std::optional<platform::WindowId> opened;
    while (s.clock.now() < until) {
      if (!s.tasks.wait(120ms)) return;
      const auto front = s.pc.windows.foreground_window();
      // Any window in front that is neither the game's nor ours counts as the opened one. While
      // one of ours is in front, the polling goes on.
      if (front && *front != game && s.pc.windows.window_pid(*front) != own) {
        opened = front;
        break;
      }
    }
    if (!opened || !s.tasks.wait(250ms)) return;
    // The order matters: a maximized window may not take a new position, so it is restored first,
    // then moved onto the game's monitor, and only there maximized.
    s.pc.windows.restore(*opened);
    s.pc.windows.move_resize(*opened, rect);
    s.pc.windows.maximize(*opened);
    s.pc.windows.activate(*opened);
  });
}

// The targets come from the setting, or from the program in front if the setting names none. All
// matching visible windows are asked to close; with `force`, their processes are ended later by a
// task.
void close_game_step(EffectsShared& s, const std::string& game_exes, const records::step::CloseGame& step) {
  auto targets = platform::split_exe_list(game_exes);
  if (targets.empty()) {
    const auto front = foreground_exe(s.pc.windows);
    if (!front || platform::exe_names_match(*front, kOwnExe)) {
      s.log("error", "effects.no_game_to_close", {{"exe", "no game"}});
      return;
    }
    targets.push_back(*front);
  }
  const std::int64_t own = s.pc.processes.own_pid();
  std::vector<std::int64_t> pids;
  // Held from this first look: the game may quit within the 5 s and its number go to another
  // process, which the forced end must never reach.
  std::vector<std::shared_ptr<platform::ProcessHold>> holds;
  bool closed = false;
  for (const auto& w : s.pc.windows.list_windows()) {
    // Our own windows are never the game's, whatever the setting says.
    if (w.pid == 0 || w.pid == own || !w.visible) continue;
    const bool target = std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
      return platform::exe_names_match(w.exe, t);
    });
    if (!target) continue;
    s.pc.windows.close_window(w.id);
    // Means that a close was asked for, not that the game has quit; the success line below does
    // not wait for that.
    closed = true;
    // A process with two windows gets two close requests but one hold, and so one signal in each
    // round.
    if (std::find(pids.begin(), pids.end(), w.pid) == pids.end()) {
      pids.push_back(w.pid);
      if (step.force) {
        // A process that yields no hold is still asked to close, but is not ended by force.
        if (auto held = s.pc.processes.hold(w.pid)) holds.push_back(std::move(held));
      }
    }
  }
  const std::string names = join(targets, ", ");
  if (!closed) {
    s.log("error", "effects.no_game_to_close", {{"exe", names}});
    return;
  }
  if (step.force) {
    // 5 s to save and quit; then asked to end, and ended for good a second later if it still runs.
    const auto at = s.clock.now() + 5s;
    // Moving the holds into the task keeps them alive through both rounds; each round asks again
    // whether the process still runs.
    s.tasks.spawn("zt-terminate", [&s, holds = std::move(holds), at] {
      if (!s.tasks.wait_until(at)) return;
      for (const auto& held : holds) {
        if (held->is_running()) held->terminate(false);
      }
      if (!s.tasks.wait(1s)) return;
      for (const auto& held : holds) {
        if (held->is_running()) held->terminate(true);
      }
    });
  }
  s.log("info", "effects.game_closed", {{"exe", names}});
}

void restore_system_settings(EffectsShared& s) {
  // Raised first, so that a timer still waiting finds a newer token and leaves the speed alone.
  s.mouse_speed_token.fetch_add(1);
  std::optional<platform::PointerSpeedSnapshot> saved;
  {
    std::lock_guard guard(s.mouse_speed_lock);
    // The swap empties the saved speed under the lock: a second call restores nothing, and the
    // next speed step reads the current speed afresh.
    saved.swap(s.saved_mouse_speed);
  }
  if (saved) s.pc.pointer_speed.restore(*saved);
}

void mouse_speed_step(EffectsShared& s, const records::step::MouseSpeed& step) {
  // `fetch_add` returns the old value, so adding 1 gives this step's own token. If it is 5 and a
  // later step takes 6, the timer holding 5 does nothing.
  const std::uint64_t token = s.mouse_speed_token.fetch_add(1) + 1;
  {
    std::lock_guard guard(s.mouse_speed_lock);
    // With a speed already saved, an earlier step is still in force. Reading now would save that
    // step's speed as if it were the user's.
    if (!s.saved_mouse_speed) {
      auto current = s.pc.pointer_speed.read();
      if (!current) {
        s.log("error", "effects.no_mouse_speed");
        return;
      }
      s.saved_mouse_speed = *current;
    }
  }
  s.pc.pointer_speed.set(std::clamp<std::uint32_t>(step.speed, 1, 20));
  const auto until = s.clock.now() + std::chrono::milliseconds(ms_from_seconds(step.seconds, 0.5f, 300.0f));
  s.tasks.spawn("zt-speed-timer", [&s, token, until] {
    if (!s.tasks.wait_until(until)) return;
    if (s.mouse_speed_token.load() == token) restore_system_settings(s);
  });
}

void mouse_wander_step(EffectsShared& s, std::uint64_t generation, const records::step::MouseWander& step) {
  const std::int64_t range = std::clamp<std::uint32_t>(step.range, 50, 3000);
  const auto end = s.clock.now() + std::chrono::milliseconds(ms_from_seconds(step.seconds, 0.5f, 60.0f));
  const std::int64_t unix_ms = s.clock.unix_ms();
  // The generator below would stay at zero forever if it started there. The product is even, so
  // adding 1 makes the seed odd and never zero, even after overflow.
  std::uint64_t x = unix_ms < 0 ? 1 : static_cast<std::uint64_t>(unix_ms) * 1'000'000u + 1;
  auto draw = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  auto going = [&] { return s.clock.now() < end && s.generation.still_current(generation); };
  // A range of 50 gives 101 values, which the subtraction below shifts to -50 through 50.
  const std::uint64_t span = static_cast<std::uint64_t>(2 * range + 1);
  // All positions count from where the mouse stood at the start: `cx`, `cy` is where the current
  // stroke began, `sent_x`, `sent_y` what the moves so far add up to.
  std::int64_t cx = 0, cy = 0, sent_x = 0, sent_y = 0;
  while (going()) {
    const std::int64_t tx = static_cast<std::int64_t>(draw() % span) - range;
    const std::int64_t ty = static_cast<std::int64_t>(draw() % span) - range;
    // 20 to 59 moves with 10 ms after each make a stroke last roughly 0.2 to 0.6 s.
    const int moves = static_cast<int>(draw() % 40 + 20);
    for (int i = 1; i <= moves; ++i) {
      if (!going()) return;
      const double t = static_cast<double>(i) / moves;
      // Eases in and out: a quarter of the way through the stroke gives about 0.16 of the
      // distance, half gives 0.5, the end exactly 1.
      const double smooth = t * t * (3 - 2 * t);
      const auto nx =
          static_cast<std::int64_t>(static_cast<double>(cx) + static_cast<double>(tx - cx) * smooth);
      const auto ny =
          static_cast<std::int64_t>(static_cast<double>(cy) + static_cast<double>(ty - cy) * smooth);
      // Sends the difference between whole positions, so the fractions cut off above do not add up
      // to a drift.
      s.pc.input.move_relative(static_cast<int>(nx - sent_x), static_cast<int>(ny - sent_y));
      sent_x = nx;
      sent_y = ny;
      if (!sleep_unless_stopped(s, generation, 10)) return;
    }
    // The last move had `smooth` at 1 and landed on the target, so the next stroke starts where
    // the mouse was sent.
    cx = tx;
    cy = ty;
    if (!sleep_unless_stopped(s, generation, static_cast<std::uint32_t>(draw() % 250))) return;
  }
}

bool foreground_allows_overlay(std::string_view exe) {
  // The size must follow the list: too small does not compile, too large adds empty names to the
  // comparison.
  static constexpr std::array<std::string_view, 17> kHidden = {
      // the Windows shell and the program itself
      "explorer.exe", "textinputhost.exe", "msedgewebview2.exe", "systemsettings.exe", "zav-tiller.exe",
      "applicationframehost.exe",
      // the web view's helper processes and the desktop shells of this system
      "WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess", "gnome-shell", "plasmashell",
      "xfdesktop", "xfce4-panel", "mate-panel", "lxpanel", "cinnamon", "nemo-desktop"};
  return std::none_of(kHidden.begin(), kHidden.end(),
                      [&](std::string_view hidden) { return platform::exe_names_match(exe, hidden); });
}

std::vector<WindowInfo> list_open_windows(platform::Windows& windows) {
  std::vector<WindowInfo> out;
  for (const auto& w : windows.list_windows()) {
    if (!w.visible || w.owned || w.title.empty() || w.exe.empty()) continue;
    // The first window of a program wins and gives the entry its title; later ones are dropped
    // even if their names differ in case.
    const bool listed = std::any_of(out.begin(), out.end(), [&](const WindowInfo& seen) {
      return platform::exe_names_match(seen.exe, w.exe);
    });
    if (!listed) out.push_back({w.exe, w.title});
  }
  std::erase_if(out, [](const WindowInfo& w) { return !foreground_allows_overlay(w.exe); });
  return out;
}

}  // namespace zt::effects
