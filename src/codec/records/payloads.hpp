// The JSON of the command replies and events that the back end sends to its pages: compact text
// with members in a fixed order, except the overlay's "dim" and "media" payloads, which travel as
// JSON values and so come out with their members sorted. Nothing here can fail.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payload_records.hpp"
#include "codec/records/settings.hpp"

namespace zt::records {

// The reply of `get_state`: {config, status, twitch, log}. Its `config` is the main window's copy
// with the widget token added first as `token`, so that the page can show it and send it back.
void write_state_reply(const Config& c, const records::StatusInfo& status, const records::StatusInfo& twitch,
                       std::span<const records::LogEntry> log, json::Writer& w);
void write_state_detail(const records::StatusInfo& s, json::Writer& w);
void write_log_entry(const records::LogEntry& e, json::Writer& w);
// The reply of `counts`: effect jobs and phrases waiting.
void write_actions_voice(std::uint64_t actions, std::uint64_t voice, json::Writer& w);
void write_voice_info(const records::VoiceInfo& v, json::Writer& w);
// The reply of `twitch_events_info`: the login, which accesses the sign-in holds, and whether Twitch
// refused to renew it.
void write_twitch_scope_status(std::string_view login, bool bits_ok, bool subs_ok, bool points_ok,
                               bool expired, json::Writer& w);
// The reply of `points_info`.
void write_login_status(const records::StatusInfo& status, std::string_view login, bool ok, json::Writer& w);
void write_theme_state(const records::ThemeState& t, json::Writer& w);
void write_lang_state(const records::LangState& l, json::Writer& w);
void write_device_code(const records::DeviceCode& d, json::Writer& w);
void write_bind_report(const records::BindsReport& b, json::Writer& w);
void write_key_combo(const records::KeyCombo& k, json::Writer& w);
void write_window_item(const records::WindowInfo& i, json::Writer& w);
void write_window_list(std::span<const records::WindowInfo> windows, json::Writer& w);
void write_steam_account(const records::SteamAccount& a, json::Writer& w);
void write_steam_accounts(std::span<const records::SteamAccount> accounts, json::Writer& w);
void write_update_status(const records::UpdateStatus& u, json::Writer& w);
// The reply of `installed_apps`.
void write_media_compact(const records::InstalledProgram& m, json::Writer& w);
void write_media_list_compact(std::span<const records::InstalledProgram> list, json::Writer& w);

[[nodiscard]] json::Value dim_payload_to_value(const records::OverlayDim& d);
[[nodiscard]] json::Value media_payload_to_value(const records::OverlayMedia& m);

// The music state's queue items carry these as strings.
[[nodiscard]] json::Value write_request_source(records::RequestSource s);
[[nodiscard]] json::Value write_item_status(records::ItemStatus s);

}  // namespace zt::records
