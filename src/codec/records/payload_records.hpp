// The records of the command replies and events the back end sends to its pages that hold no
// settings: plain data filled by the subsystems that own them and written by payloads.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zt::records {

// One line of the event feed: kept in the log ring and sent as the event "log".
struct LogEntry {
  std::string text{};    // already translated
  std::uint64_t ts = 0;  // Unix milliseconds; 0 when the clock is before 1970
  std::string kind{};    // "info", "skip", "error", "twitch", "donation", "points", "fire", ...
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// The state of one connection, as the events "status", "twitch-status" and "points-status" carry it.
struct StatusInfo {
  std::string state = "idle";  // "idle", "connecting", "online", "retry", "login", ...
  std::string detail{};        // usually a translated message; "" when there is nothing to say
  friend bool operator==(const StatusInfo&, const StatusInfo&) = default;
};

// The reply of `tts_info`: the sound outputs and whether the Twitch sign-in allows channel points.
struct VoiceInfo {
  std::vector<std::string> devices{};
  std::string twitch_login{};
  bool twitch_points = false;
  friend bool operator==(const VoiceInfo&, const VoiceInfo&) = default;
};

// One visible top-level window, an element of the `open_windows` reply.
struct WindowInfo {
  std::string exe{};    // file name of the window's process image, letter case kept
  std::string title{};  // the window title
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// A key in the program's key names with the modifiers held with it.
struct KeyCombo {
  std::string code{};
  std::vector<std::string> mods{};
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// What the key-bind reader found in a game's files: the reply of `read_binds`.
struct BindsReport {
  bool found = false;
  std::string path{};                                    // the file read
  std::string note{};                                    // a translated note for the user, possibly empty
  std::map<std::string, KeyCombo, std::less<>> binds{};  // in-game command to its key
  friend bool operator==(const BindsReport&, const BindsReport&) = default;
};

// One entry of the `installed_apps` reply: a Start-menu program or a Steam game.
struct InstalledProgram {
  std::string name{};
  std::string path{};
  std::string source{};  // "start" or "steam"
  friend bool operator==(const InstalledProgram&, const InstalledProgram&) = default;
};

// The payloads of the overlay page's events "dim" and "media".
struct OverlayDim {
  std::uint8_t level = 0;  // veil opacity in percent; 0 removes the veil
  std::string color{};     // CSS colour of the veil
  std::uint32_t fade = 0;  // length of the opacity transition, ms
  friend bool operator==(const OverlayDim&, const OverlayDim&) = default;
};

struct OverlayMedia {
  std::uint64_t id = 0;
  std::string path{};
  bool video = false;
  std::string pos{};
  std::uint8_t size = 0;  // 5..100, percent of the monitor's width
  float seconds = 0.0f;
  std::uint8_t volume = 0;             // 0..100
  std::array<std::int32_t, 4> rect{};  // x, y, width, height relative to the virtual screen's origin
  friend bool operator==(const OverlayMedia&, const OverlayMedia&) = default;
};

// Where a music request came from and where its track stands, as the music state reports them.
enum class RequestSource : std::uint8_t { donation, points, chat, streamer };
enum class ItemStatus : std::uint8_t { pending, queued, fetching, ready, playing, failed };

// A Steam account whose files hold a game's key binds: an element of the `steam_accounts` reply.
struct SteamAccount {
  std::uint32_t id = 0;
  std::string name{};           // persona name
  std::uint64_t played_at = 0;  // last write of the account's key file, Unix seconds
  friend bool operator==(const SteamAccount&, const SteamAccount&) = default;
};

// The shared interface language as the pages see it: the reply of `lang_state` and `lang_set` and
// the payload of the event "lang".
struct LangState {
  std::string lang{};    // "ru", "uk" or "en"
  bool asked = false;    // the user has chosen the language
  std::string system{};  // the system's language, "ru", "uk" or "en"
  friend bool operator==(const LangState&, const LangState&) = default;
};

// The shared colour theme as the pages see it: the reply of `theme_state` and `theme_set` and the
// payload of the event "theme".
struct ThemeState {
  std::string theme{};                // "studio" while none is set
  std::vector<std::string> themes{};  // the names on offer
  bool asked = false;                 // the user has chosen the theme
  friend bool operator==(const ThemeState&, const ThemeState&) = default;
};

// Twitch's answer to the start of a device-code sign-in: the reply of `twitch_login`.
struct DeviceCode {
  std::string user_code{};
  std::string verification_uri{};
  std::string device_code{};
  std::uint64_t interval = 5;       // seconds
  std::uint64_t expires_in = 1800;  // seconds
  friend bool operator==(const DeviceCode&, const DeviceCode&) = default;
};

// What the pages are told about updates: the event "update" and the last published status.
struct UpdateStatus {
  std::string state = "idle";  // "idle", "available", "downloading", "installing", "error"
  std::string version{};
  std::string notes{};
  std::string detail{};
  float progress = 0.0f;  // share of the download done; written as null when not finite
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

}  // namespace zt::records
