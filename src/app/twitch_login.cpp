#include "app/twitch_login.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "app/main_window.hpp"
#include "codec/json/writer.hpp"
#include "shared/twitch_auth/device_flow.hpp"
#include "shared/twitch_auth/scopes.hpp"
#include "shared/twitch_auth/sign_in_sharing.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::app {
namespace {

void emit_main(State& state, std::string_view event, const std::string& text) {
  state.desktop.windows.emit(kMainWindow, event, json::json_value_to_string(json::Value(text)));
}

}  // namespace

std::string configured_client_id(State& state, const TwitchContext& twitch) {
  const std::string configured = state.config.read([](const records::Config& c) { return c.tts.client_id; });
  return twitch_auth::twitch_client_id(configured, twitch.built_in_client_id);
}

Result<twitch_auth::DeviceCode> twitch_login_start(const twitch_auth::TwitchApi& api,
                                                   std::string_view client_id) {
  return twitch_auth::twitch_device_start(api, client_id, twitch_auth::sign_in_scopes());
}

Result<records::Auth> twitch_login_poll(const twitch_auth::TwitchApi& api, std::string_view client_id,
                                        const twitch_auth::DeviceCode& code,
                                        const std::function<bool()>& keep_going) {
  const twitch_auth::TwitchToken token = ZT_TRY(
      twitch_auth::twitch_device_poll(api, client_id, code, twitch_auth::sign_in_scopes(), keep_going));
  records::Auth auth;
  auth.access = token.access;
  auth.refresh = token.refresh;
  auth.login = token.login;
  auth.scopes = token.scopes;
  auth.broadcaster_id = token.user_id;
  auth.shared = false;
  return auth;
}

bool is_twitch_activation_page(std::string_view address) {
  return address.starts_with("https://www.twitch.tv/") || address.starts_with("https://twitch.tv/");
}

void finish_twitch_login(State& state, const TwitchContext& twitch, std::string client_id,
                         twitch_auth::DeviceCode code, std::uint64_t attempt,
                         const std::function<bool()>& stopping) {
  const auto current = [&] { return state.twitch_login_attempt.load() == attempt && !stopping(); };
  Result<records::Auth> polled = twitch_login_poll(twitch.api, client_id, code, current);
  if (!polled) {
    if (current()) emit_main(state, "twitch-auth-error", i18n::tr(polled.error()));
    return;
  }
  // An approval that arrives after a sign-out or a newer attempt is not stored anywhere.
  if (!current()) return;
  records::Auth auth = std::move(*polled);
  const std::string login = auth.login;
  // The keyring's lock may be held by another program for seconds, so the token is written outside
  // the settings lock, and taken back when the sign-in turns out to be stale at the re-check: a
  // cancel or a sign-out meanwhile must leave nothing of it for other programs or the next start.
  std::optional<twitch_auth::SharedLoginUndo> undo;
  if (twitch.keyring != nullptr) {
    twitch_auth::SharedLogin stored =
        twitch_auth::store_twitch_login_shared(*twitch.keyring, client_id, std::move(auth));
    auth = std::move(stored.auth);
    undo = std::move(stored.undo);
    if (stored.error)
      log_line(state, "info", i18n::tr("twitch.saved_here_only", {{"error", i18n::tr(*stored.error)}}));
  }
  if (twitch.after_keyring_write) twitch.after_keyring_write();
  std::optional<config::PendingSave> copy = state.config.change([&](records::Config& settings) {
    if (!current()) return false;
    settings.twitch_auth = auth;
    settings.twitch_here_off = false;
    // In the same hold: a cancel that reads the sign-in also finds what to take back.
    std::lock_guard guard(twitch.stored->mutex);
    twitch.stored->attempt = attempt;
    twitch.stored->undo = undo;
    return true;
  });
  if (!copy) {
    if (undo) twitch_auth::undo_twitch_login_shared(*twitch.keyring, *undo);
    return;
  }
  (void)state.config.save(*copy);  // the sign-in stays in memory either way
  emit_main(state, "twitch-auth", login);
  call_hook(state.hooks.restart_points);
  call_hook(state.hooks.spawn_rewards_sync);
}

std::optional<std::string> migrate_twitch_sign_in(config::SettingsStore& settings,
                                                  const keyring::Keyring& keyring,
                                                  std::string_view built_in_client_id) {
  const auto [configured, auth, here_off] = settings.read([](const records::Config& c) {
    return std::tuple{c.tts.client_id, c.twitch_auth, c.twitch_here_off};
  });
  const std::string client_id = twitch_auth::twitch_client_id(configured, built_in_client_id);
  twitch_auth::Migration migration = twitch_auth::migrate_twitch_token(keyring, client_id, auth, here_off);
  using Kind = twitch_auth::MigrationKind;
  const Kind kind = migration.kind;
  if (kind != Kind::unchanged && kind != Kind::keyring_failed) {
    std::optional<config::PendingSave> copy =
        settings.change([&](records::Config& c) { c.twitch_auth = migration.auth; });
    if (copy && (kind == Kind::migrated || kind == Kind::adopted || kind == Kind::gone))
      (void)settings.save(*copy);
  }
  switch (kind) {
    case Kind::migrated: return i18n::tr("start.twitch_migrated");
    case Kind::gone: return i18n::tr("start.twitch_gone");
    case Kind::kept: return i18n::tr("start.twitch_kept", {{"error", i18n::tr(*migration.error)}});
    case Kind::keyring_failed:
      return i18n::tr("start.twitch_keyring_failed", {{"error", i18n::tr(*migration.error)}});
    default: return std::nullopt;
  }
}

Status twitch_logout_body(State& state, const TwitchContext& twitch, std::optional<bool> everywhere) {
  // A sign-in still waiting for its code ends silently.
  const std::uint64_t attempt = ++state.twitch_login_attempt;
  // The rewards go quiet while the sign-in still works.
  call_hook(state.hooks.pause_owned_rewards);
  std::optional<twitch_auth::SharedLoginUndo> cancelled;
  const auto [configured, auth] = state.config.read([&](const records::Config& c) {
    std::lock_guard guard(twitch.stored->mutex);
    // A cancel just after the latest attempt stored its sign-in, which is still as it was stored
    // (not renewed, nor the application id changed since): that sign-in goes from the keyring too.
    std::optional<twitch_auth::SharedLoginUndo> undo = std::exchange(twitch.stored->undo, std::nullopt);
    if (!everywhere && undo && twitch.stored->attempt + 1 == attempt && !undo->written_access.empty() &&
        c.twitch_auth.access == undo->written_access && c.twitch_auth.broadcaster_id == undo->user_id &&
        twitch_auth::twitch_client_id(c.tts.client_id, twitch.built_in_client_id) == undo->client_id)
      cancelled = std::move(undo);
    return std::pair{c.tts.client_id, c.twitch_auth};
  });
  std::optional<Fail> failure;
  if (cancelled && twitch.keyring != nullptr)
    twitch_auth::undo_twitch_login_shared(*twitch.keyring, *cancelled);
  // The keyring's own lock may be held by another program for seconds: not under the settings lock.
  if (everywhere.value_or(false) && twitch.keyring != nullptr && auth.shared &&
      !auth.broadcaster_id.empty()) {
    const std::string client_id = twitch_auth::twitch_client_id(configured, twitch.built_in_client_id);
    if (Status forgotten = keyring::twitch_token_forget(*twitch.keyring, client_id, auth.broadcaster_id);
        !forgotten)
      failure = forgotten.error();
  }
  std::optional<config::PendingSave> copy = state.config.change([&](records::Config& c) {
    c.twitch_auth = records::Auth{};
    if (everywhere == false) c.twitch_here_off = true;
  });
  if (copy) {
    if (Status saved = state.config.save(*copy); !saved && !failure) failure = saved.error();
  }
  call_hook(state.hooks.restart_points);
  if (failure) return std::unexpected(std::move(*failure));
  return ok();
}

TwitchSignIns::TwitchSignIns(State& state, const TwitchContext& twitch, std::stop_token end)
    : state_(state), twitch_(twitch), threads_({}, std::move(end)) {}

Status TwitchSignIns::start(std::string client_id, twitch_auth::DeviceCode code) {
  const std::uint64_t attempt = state_.twitch_login_attempt.fetch_add(1) + 1;
  OwnedThreads::Started started =
      threads_.start("zt-twitch-login", [this, client_id = std::move(client_id), code = std::move(code),
                                         attempt](std::stop_token stop) mutable {
        finish_twitch_login(state_, twitch_, std::move(client_id), std::move(code), attempt,
                            [stop] { return stop.stop_requested(); });
      });
  if (started) return ok();
  return fail("twitch.no_thread", {{"error", started.why.empty() ? "the program is ending" : started.why}});
}

}  // namespace zt::app
