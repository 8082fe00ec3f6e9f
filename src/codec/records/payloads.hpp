// The JSON of the command replies and events that the back end sends to its pages: compact text
// with members in a fixed order, except the overlay's "dim" and "media" payloads, which travel as
// JSON values and so come out with their members sorted. Nothing here can fail.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ai/binds_report.hpp"
#include "app/log_entry.hpp"
#include "app/status_info.hpp"
#include "app/voice_info.hpp"
#include "app/window_info.hpp"
#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/settings.hpp"
#include "effects/installed_program.hpp"
#include "effects/overlay_payloads.hpp"
#include "music/queue_enums.hpp"
#include "shared/steam/steam_account.hpp"
#include "zav/i18n/lang_state.hpp"
#include "zav/i18n/theme_state.hpp"
#include "zav/twitch_auth/device_code.hpp"
#include "zav/updates/update_status.hpp"

namespace zt::records {

// The reply of `get_state`: {config, status, twitch, log}. Its `config` is the main window's copy
// with the widget token added first as `token`, so that the page can show it and send it back.
void write_state_reply(const Config& c, const app::StatusInfo& status, const app::StatusInfo& twitch,
                       std::span<const app::LogEntry> log, json::Writer& w);
void write_state_detail(const app::StatusInfo& s, json::Writer& w);
void write_log_entry(const app::LogEntry& e, json::Writer& w);
// The reply of `counts`: effect jobs and phrases waiting.
void write_actions_voice(std::uint64_t actions, std::uint64_t voice, json::Writer& w);
void write_voice_info(const app::VoiceInfo& v, json::Writer& w);
// The reply of `twitch_events_info`.
void write_twitch_scope_status(std::string_view login, bool bits_ok, bool subs_ok, json::Writer& w);
// The reply of `points_info`.
void write_login_status(const app::StatusInfo& status, std::string_view login, bool ok, json::Writer& w);
void write_theme_state(const i18n::ThemeState& t, json::Writer& w);
void write_lang_state(const i18n::LangState& l, json::Writer& w);
void write_device_code(const twitch_auth::DeviceCode& d, json::Writer& w);
void write_bind_report(const ai::BindsReport& b, json::Writer& w);
void write_key_combo(const ai::KeyCombo& k, json::Writer& w);
void write_window_item(const app::WindowInfo& i, json::Writer& w);
void write_window_list(std::span<const app::WindowInfo> windows, json::Writer& w);
void write_steam_account(const steam::SteamAccount& a, json::Writer& w);
void write_steam_accounts(std::span<const steam::SteamAccount> accounts, json::Writer& w);
void write_update_status(const updates::UpdateStatus& u, json::Writer& w);
// The reply of `installed_apps`.
void write_media_compact(const effects::Media& m, json::Writer& w);
void write_media_list_compact(std::span<const effects::Media> list, json::Writer& w);

[[nodiscard]] json::Value dim_payload_to_value(const effects::OverlayDim& d);
[[nodiscard]] json::Value media_payload_to_value(const effects::OverlayMedia& m);

// The music state's queue items carry these as strings.
[[nodiscard]] json::Value write_request_source(music::RequestSource s);
[[nodiscard]] json::Value write_item_status(music::ItemStatus s);

}  // namespace zt::records
