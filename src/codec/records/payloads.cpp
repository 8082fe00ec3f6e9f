/*
 * Turns records into the JSON that pages receive, along two paths. The `write_` functions that
 * take a `json::Writer` append one complete value to it and keep no state, so the order of calls
 * inside them is the order of members in the text. Single records go through `write_record`; list
 * and reply writers open their own array or object and call the single writers for the parts. The
 * `json::Value` functions build a value in memory, which the caller turns into text.
 */
#include "codec/records/payloads.hpp"

#include <cmath>

#include "codec/records/payload_descriptors.hpp"
#include "codec/records/write_generic.hpp"

namespace zt::records {

void write_state_reply(const Config& c, const records::StatusInfo& status, const records::StatusInfo& twitch,
                       std::span<const records::LogEntry> log, json::Writer& w) {
  w.begin_object();
  w.key("config");
  w.begin_object();
  w.key("token");
  // The token goes in by hand before `write_members` adds the rest to the same open object.
  // `write_config_compact` gives a page no token member, so without this line the reply would lack
  // it.
  w.string(c.token);
  write_members(w, c, Audience::page);
  w.end_object();
  w.key("status");
  write_state_detail(status, w);
  w.key("twitch");
  write_state_detail(twitch, w);
  w.key("log");
  w.begin_array();
  for (const auto& e : log) write_log_entry(e, w);
  w.end_array();
  w.end_object();
}

// Shared by the state reply and the login reply, so a change in this shape reaches both. An empty
// detail is still written, as `"detail":""`.
void write_state_detail(const records::StatusInfo& s, json::Writer& w) {
  write_record(w, s);
}
void write_log_entry(const records::LogEntry& e, json::Writer& w) {
  write_record(w, e);
}

void write_actions_voice(std::uint64_t actions, std::uint64_t voice, json::Writer& w) {
  w.begin_object();
  w.key("actions");
  w.u64(actions);
  w.key("voice");
  w.u64(voice);
  w.end_object();
}

void write_voice_info(const records::VoiceInfo& v, json::Writer& w) {
  write_record(w, v);
}

void write_twitch_scope_status(std::string_view login, bool bits_ok, bool subs_ok, bool points_ok,
                               bool expired, json::Writer& w) {
  w.begin_object();
  w.key("login");
  w.string(login);
  w.key("bits_ok");
  w.boolean(bits_ok);
  w.key("subs_ok");
  w.boolean(subs_ok);
  w.key("points_ok");
  w.boolean(points_ok);
  w.key("expired");
  w.boolean(expired);
  w.end_object();
}

void write_login_status(const records::StatusInfo& status, std::string_view login, bool ok, json::Writer& w) {
  w.begin_object();
  w.key("status");
  write_state_detail(status, w);
  w.key("login");
  w.string(login);
  w.key("ok");
  w.boolean(ok);
  w.end_object();
}

void write_theme_state(const records::ThemeState& t, json::Writer& w) {
  write_record(w, t);
}
void write_lang_state(const records::LangState& l, json::Writer& w) {
  write_record(w, l);
}
void write_device_code(const records::DeviceCode& d, json::Writer& w) {
  write_record(w, d);
}
void write_bind_report(const records::BindsReport& b, json::Writer& w) {
  write_record(w, b);
}
void write_key_combo(const records::KeyCombo& k, json::Writer& w) {
  write_record(w, k);
}
void write_window_item(const records::WindowInfo& i, json::Writer& w) {
  write_record(w, i);
}
// An empty span gives `[]`, never null or a missing value.
void write_window_list(std::span<const records::WindowInfo> windows, json::Writer& w) {
  w.begin_array();
  for (const auto& i : windows) write_window_item(i, w);
  w.end_array();
}
void write_steam_account(const records::SteamAccount& a, json::Writer& w) {
  write_record(w, a);
}
void write_steam_accounts(std::span<const records::SteamAccount> accounts, json::Writer& w) {
  w.begin_array();
  for (const auto& a : accounts) write_steam_account(a, w);
  w.end_array();
}
void write_update_status(const records::UpdateStatus& u, json::Writer& w) {
  write_record(w, u);
}
void write_media_compact(const records::InstalledProgram& m, json::Writer& w) {
  write_record(w, m);
}
void write_media_list_compact(std::span<const records::InstalledProgram> list, json::Writer& w) {
  w.begin_array();
  for (const auto& m : list) write_media_compact(m, w);
  w.end_array();
}

json::Value dim_payload_to_value(const records::OverlayDim& d) {
  json::Value v = json::Value::object();
  v.set("level", d.level);
  v.set("color", d.color);
  v.set("fade", d.fade);
  return v;
}

json::Value media_payload_to_value(const records::OverlayMedia& m) {
  json::Value v = json::Value::object();
  v.set("id", m.id);
  v.set("path", m.path);
  v.set("video", m.video);
  v.set("pos", m.pos);
  v.set("size", m.size);
  // The conversion widens the float to double exactly, so 0.3f comes out as 0.30000001192092896,
  // and it turns NaN or infinity, which JSON cannot express, into null.
  v.set("seconds", to_json_value(m.seconds));
  v.set("volume", m.volume);
  json::Array rect;
  // Copies the numbers in their stored order; negative ones such as -1920 are kept.
  for (auto n : m.rect) rect.emplace_back(n);
  v.set("rect", std::move(rect));
  return v;
}

// The text is the enumerator's name, so `RequestSource::streamer` gives `"streamer"`.
json::Value write_request_source(records::RequestSource s) {
  return json::Value(enum_name(s));
}
json::Value write_item_status(records::ItemStatus s) {
  return json::Value(enum_name(s));
}

}  // namespace zt::records
