// Descriptors of the write-only payload records, fields in written order (which for a log line is
// not its declaration order). They have no defaults: nothing reads them.
#pragma once

#include "codec/records/describe.hpp"
#include "codec/records/payloads.hpp"

namespace zt::records {

template <>
struct DescribeEnum<music::RequestSource> {
  static constexpr std::array<std::string_view, 4> names{"donation", "points", "chat", "streamer"};
};
template <>
struct DescribeEnum<music::ItemStatus> {
  static constexpr std::array<std::string_view, 6> names{"pending", "queued",  "fetching",
                                                         "ready",   "playing", "failed"};
};

template <>
struct Describe<app::StatusInfo> {
  static constexpr std::string_view name = "StatusInfo";
  static constexpr auto fields =
      std::tuple{field("state", &app::StatusInfo::state), field("detail", &app::StatusInfo::detail)};
};
template <>
struct Describe<app::LogEntry> {
  static constexpr std::string_view name = "LogEntry";
  static constexpr auto fields =
      std::tuple{field("ts", &app::LogEntry::ts), field("kind", &app::LogEntry::kind),
                 field("text", &app::LogEntry::text)};
};
template <>
struct Describe<app::VoiceInfo> {
  static constexpr std::string_view name = "VoiceInfo";
  static constexpr auto fields = std::tuple{field("devices", &app::VoiceInfo::devices),
                                            field("twitch_login", &app::VoiceInfo::twitch_login),
                                            field("twitch_points", &app::VoiceInfo::twitch_points)};
};
template <>
struct Describe<app::WindowInfo> {
  static constexpr std::string_view name = "WindowInfo";
  static constexpr auto fields =
      std::tuple{field("exe", &app::WindowInfo::exe), field("title", &app::WindowInfo::title)};
};
template <>
struct Describe<i18n::ThemeState> {
  static constexpr std::string_view name = "ThemeState";
  static constexpr auto fields =
      std::tuple{field("theme", &i18n::ThemeState::theme), field("themes", &i18n::ThemeState::themes),
                 field("asked", &i18n::ThemeState::asked)};
};
template <>
struct Describe<i18n::LangState> {
  static constexpr std::string_view name = "LangState";
  static constexpr auto fields =
      std::tuple{field("lang", &i18n::LangState::lang), field("asked", &i18n::LangState::asked),
                 field("system", &i18n::LangState::system)};
};
template <>
struct Describe<twitch_auth::DeviceCode> {
  static constexpr std::string_view name = "DeviceCode";
  static constexpr auto fields = std::tuple{
      field("user_code", &twitch_auth::DeviceCode::user_code),
      field("verification_uri", &twitch_auth::DeviceCode::verification_uri),
      field("device_code", &twitch_auth::DeviceCode::device_code),
      field("interval", &twitch_auth::DeviceCode::interval),
      field("expires_in", &twitch_auth::DeviceCode::expires_in),
  };
};
template <>
struct Describe<ai::KeyCombo> {
  static constexpr std::string_view name = "KeyCombo";
  static constexpr auto fields =
      std::tuple{field("code", &ai::KeyCombo::code), field("mods", &ai::KeyCombo::mods)};
};
template <>
struct Describe<ai::BindsReport> {
  static constexpr std::string_view name = "BindsReport";
  static constexpr auto fields =
      std::tuple{field("found", &ai::BindsReport::found), field("path", &ai::BindsReport::path),
                 field("note", &ai::BindsReport::note), field("binds", &ai::BindsReport::binds)};
};
template <>
struct Describe<steam::SteamAccount> {
  static constexpr std::string_view name = "SteamAccount";
  static constexpr auto fields =
      std::tuple{field("id", &steam::SteamAccount::id), field("name", &steam::SteamAccount::name),
                 field("played_at", &steam::SteamAccount::played_at)};
};
template <>
struct Describe<updates::UpdateStatus> {
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr auto fields = std::tuple{
      field("state", &updates::UpdateStatus::state),       field("version", &updates::UpdateStatus::version),
      field("notes", &updates::UpdateStatus::notes),       field("detail", &updates::UpdateStatus::detail),
      field("progress", &updates::UpdateStatus::progress),
  };
};
template <>
struct Describe<effects::Media> {
  static constexpr std::string_view name = "Media";
  static constexpr auto fields =
      std::tuple{field("name", &effects::Media::name), field("path", &effects::Media::path),
                 field("source", &effects::Media::source)};
};

}  // namespace zt::records
