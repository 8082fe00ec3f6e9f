// The streamer's Twitch sign-in from the Connect tab: the device code the `twitch_login` command
// shows, and the completion that polls Twitch until the code is approved, then stores the sign-in
// (in the shared keyring when it can, always in the settings) and restarts what needs it.
//
// Only the latest attempt counts: every `twitch_login` and every sign-out raises the State's
// `twitch_login_attempt`, and a completion whose number is no longer the latest ends within 100 ms,
// silently, storing nothing. It tests the number again under the settings mutex right before
// storing, so a sign-in approved while a sign-out runs cannot come back after it; its keyring write,
// made before that (outside the lock), is taken back when the test fails, or by a cancel that comes
// right after the store.
//
// Events to the main window: "twitch-auth" (the login, a JSON string) once a sign-in is stored,
// "twitch-auth-error" (the error text) when the latest attempt failed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "codec/records/settings.hpp"
#include "core/owned_threads.hpp"
#include "core/result.hpp"
#include "shared/twitch_auth/device_flow.hpp"
#include "shared/twitch_auth/sign_in_sharing.hpp"
#include "shared/twitch_auth/twitch_api.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::app {

// The keyring write of the latest sign-in stored, kept for a cancel that lands after it: the page
// still showed the code when the streamer pressed cancel, so that sign-in is not wanted either.
struct StoredSignIn {
  std::mutex mutex;
  std::uint64_t attempt = 0;
  std::optional<twitch_auth::SharedLoginUndo> undo;
};

// What the program's Twitch code reaches, built by set-up.
struct TwitchContext {
  twitch_auth::TwitchApi api;
  // Null when the keyring folder is not known: sign-ins then stay in the settings only.
  const keyring::Keyring* keyring = nullptr;
  // The application id used when the streamer set none.
  std::string built_in_client_id;
  // Tests only: runs between a sign-in's keyring write and its re-check under the settings lock.
  std::function<void()> after_keyring_write{};
  // Shared by every copy of the context.
  std::shared_ptr<StoredSignIn> stored = std::make_shared<StoredSignIn>();
};

// The client id of the voice settings as `twitch_client_id` chooses it, read under the settings lock.
[[nodiscard]] std::string configured_client_id(State& state, const TwitchContext& twitch);

// Blocking: asks Twitch for a device code with the merged scopes.
[[nodiscard]] Result<twitch_auth::DeviceCode> twitch_login_start(const twitch_auth::TwitchApi& api,
                                                                 std::string_view client_id);

// Blocking: polls until the code is approved; the sign-in as the settings keep it (`shared` false).
[[nodiscard]] Result<records::Auth> twitch_login_poll(const twitch_auth::TwitchApi& api,
                                                      std::string_view client_id,
                                                      const twitch_auth::DeviceCode& code,
                                                      const std::function<bool()>& keep_going);

// True for an address on Twitch's own web site over https ("https://www.twitch.tv/..." or
// "https://twitch.tv/..."): the only activation pages the program opens in the browser.
[[nodiscard]] bool is_twitch_activation_page(std::string_view address);

// The completion's body: runs on its own thread until the poll ends and the sign-in is stored.
// `stopping` ends it as a newer attempt would (the program is shutting down).
void finish_twitch_login(State& state, const TwitchContext& twitch, std::string client_id,
                         twitch_auth::DeviceCode code, std::uint64_t attempt,
                         const std::function<bool()>& stopping);

// The start-up's reconciliation of the settings' sign-in with the keyring, applied to the settings
// (replaced and saved as the outcome asks). Gives the feed line to log once the State exists, if any.
[[nodiscard]] std::optional<std::string> migrate_twitch_sign_in(config::SettingsStore& settings,
                                                                const keyring::Keyring& keyring,
                                                                std::string_view built_in_client_id);

// `twitch_logout`: abandons a pending sign-in, pauses the program's rewards, forgets the stored token
// when `everywhere` is true (outside the settings lock), clears the sign-in (and, for `everywhere`
// false, keeps this program from adopting the keyring's account again), saves, and restarts the
// channel-points intake. Without `everywhere` (the cancel of a pending code) a sign-in that the
// latest attempt stored a moment before, still as it was stored, is also taken back from the
// keyring, as a cancel before the store would have left it. Fails with the keyring's failure, else
// with the save's; the sign-in is cleared in memory either way.
[[nodiscard]] Status twitch_logout_body(State& state, const TwitchContext& twitch,
                                        std::optional<bool> everywhere);

// The completions' threads, so the shut-down can end and join them before what they call goes (the
// State, the Twitch context, the rewards, the Twitch events and the channel points).
class TwitchSignIns {
 public:
  // `end` is the program's end: a completion under way ends on it, and none starts after it.
  TwitchSignIns(State& state, const TwitchContext& twitch, std::stop_token end = {});
  // join().
  ~TwitchSignIns() = default;
  TwitchSignIns(const TwitchSignIns&) = delete;
  TwitchSignIns& operator=(const TwitchSignIns&) = delete;

  [[nodiscard]] const TwitchContext& twitch() const { return twitch_; }

  // Raises the attempt number and starts the completion for this code. Fails with
  // "twitch.no_thread" when no thread could be started or the program is ending.
  [[nodiscard]] Status start(std::string client_id, twitch_auth::DeviceCode code);
  // Ends every completion (within one poll step or one request) and joins it; none starts after.
  void join() { threads_.join(); }

 private:
  State& state_;
  const TwitchContext& twitch_;
  // Last: its threads use the two above.
  OwnedThreads threads_;
};

}  // namespace zt::app
