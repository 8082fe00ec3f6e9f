// Descriptors of the write-only payload records, fields in written order (which for a log line is
// not its declaration order). They have no defaults: nothing reads them.
#pragma once

#include "codec/records/describe.hpp"
#include "codec/records/payloads.hpp"

namespace zt::records {

// Names stand in enumerator order, so the underlying value of a source can serve as its index:
// chat is 2, and names[2] is "chat".
template <>
struct DescribeEnum<records::RequestSource> {
  // A new enumerator needs its name at the same position and a larger array size. Raising the size
  // alone still compiles and leaves an empty name at the end; more names than the size do not
  // compile.
  static constexpr std::array<std::string_view, 4> names{"donation", "points", "chat", "streamer"};
};
// The same rule holds for the six states, 0 to 5: ready is 3, and names[3] is "ready". Reordering
// the enumerators without this list still compiles but pairs states with the wrong words.
template <>
struct DescribeEnum<records::ItemStatus> {
  static constexpr std::array<std::string_view, 6> names{"pending", "queued",  "fetching",
                                                         "ready",   "playing", "failed"};
};

template <>
struct Describe<records::StatusInfo> {
  static constexpr std::string_view name = "StatusInfo";
  // The key is a literal of its own beside the member pointer, so renaming a member in C++ leaves
  // the key the pages read unchanged.
  static constexpr auto fields =
      std::tuple{field("state", &records::StatusInfo::state), field("detail", &records::StatusInfo::detail)};
};
template <>
struct Describe<records::LogEntry> {
  static constexpr std::string_view name = "LogEntry";
  // This tuple sets the order, not the struct: ts, kind, text, although text is declared first.
  // Moving the members of LogEntry therefore changes nothing here.
  static constexpr auto fields =
      std::tuple{field("ts", &records::LogEntry::ts), field("kind", &records::LogEntry::kind),
                 field("text", &records::LogEntry::text)};
};
template <>
struct Describe<records::VoiceInfo> {
  static constexpr std::string_view name = "VoiceInfo";
  static constexpr auto fields = std::tuple{field("devices", &records::VoiceInfo::devices),
                                            field("twitch_login", &records::VoiceInfo::twitch_login),
                                            field("twitch_points", &records::VoiceInfo::twitch_points)};
};
template <>
struct Describe<records::WindowInfo> {
  static constexpr std::string_view name = "WindowInfo";
  static constexpr auto fields =
      std::tuple{field("exe", &records::WindowInfo::exe), field("title", &records::WindowInfo::title)};
};
template <>
struct Describe<records::ThemeState> {
  static constexpr std::string_view name = "ThemeState";
  // The current theme is listed even while asked is false, so a page needs asked to tell a chosen
  // "studio" from the one that stands for no choice.
  static constexpr auto fields =
      std::tuple{field("theme", &records::ThemeState::theme), field("themes", &records::ThemeState::themes),
                 field("asked", &records::ThemeState::asked)};
};
template <>
struct Describe<records::LangState> {
  static constexpr std::string_view name = "LangState";
  static constexpr auto fields =
      std::tuple{field("lang", &records::LangState::lang), field("asked", &records::LangState::asked),
                 field("system", &records::LangState::system)};
};
template <>
struct Describe<records::DeviceCode> {
  static constexpr std::string_view name = "DeviceCode";
  // The last two are numbers of seconds. A record whose interval and expires_in were not filled
  // carries the struct's initial values, 5 and 1800, not zeros.
  static constexpr auto fields = std::tuple{
      field("user_code", &records::DeviceCode::user_code),
      field("verification_uri", &records::DeviceCode::verification_uri),
      field("device_code", &records::DeviceCode::device_code),
      field("interval", &records::DeviceCode::interval),
      field("expires_in", &records::DeviceCode::expires_in),
  };
};
template <>
struct Describe<records::KeyCombo> {
  static constexpr std::string_view name = "KeyCombo";
  static constexpr auto fields =
      std::tuple{field("code", &records::KeyCombo::code), field("mods", &records::KeyCombo::mods)};
};
template <>
struct Describe<records::BindsReport> {
  static constexpr std::string_view name = "BindsReport";
  // Each value in binds is a KeyCombo with a descriptor of its own above. The std::map keeps the
  // commands sorted and unique, so iterating it does not give the order of the game's file.
  static constexpr auto fields =
      std::tuple{field("found", &records::BindsReport::found), field("path", &records::BindsReport::path),
                 field("note", &records::BindsReport::note), field("binds", &records::BindsReport::binds)};
};
template <>
struct Describe<records::SteamAccount> {
  static constexpr std::string_view name = "SteamAccount";
  // played_at counts seconds while the ts of a log line counts milliseconds: the same moment is
  // 1700000000 here and 1700000000000 there.
  static constexpr auto fields =
      std::tuple{field("id", &records::SteamAccount::id), field("name", &records::SteamAccount::name),
                 field("played_at", &records::SteamAccount::played_at)};
};
template <>
struct Describe<records::UpdateStatus> {
  static constexpr std::string_view name = "UpdateStatus";
  // The order here is the struct's own, with progress last.
  static constexpr auto fields = std::tuple{
      field("state", &records::UpdateStatus::state),       field("version", &records::UpdateStatus::version),
      field("notes", &records::UpdateStatus::notes),       field("detail", &records::UpdateStatus::detail),
      field("progress", &records::UpdateStatus::progress),
  };
};
template <>
struct Describe<records::InstalledProgram> {
  static constexpr std::string_view name = "Media";
  // The source is plain text, unlike RequestSource, so another origin needs no name table here.
  static constexpr auto fields = std::tuple{field("name", &records::InstalledProgram::name),
                                            field("path", &records::InstalledProgram::path),
                                            field("source", &records::InstalledProgram::source)};
};

}  // namespace zt::records
