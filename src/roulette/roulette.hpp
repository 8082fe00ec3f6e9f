// The roulette: one trigger (a donation of its price, a test, a Twitch event) becomes one effect
// drawn by weight among the streamer's ready options, or first voted on by chat in a Twitch poll.
// The winner's effect waits for the page's animation, holds its option's cooldown from the pick
// on, and gives the cooldown back when it is lost.
//
// One `Roulette` per process, built by set-up. It owns the cooldown table, the vote-running flag,
// the chat command's last answer, the short threads it starts (pre-delay, vote, after-vote,
// cooldown refresh, announcement) and the one worker of its chat posts; its end stops their waits
// and joins them.
//
// Thread rules: every public member may be called from any thread. The effects worker calls the
// spin's callbacks. Nothing here holds a lock while it logs, sends or waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/drop_tally.hpp"
#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/result.hpp"
#include "core/thread_pool.hpp"
#include "effects/engine.hpp"
#include "effects/short_tasks.hpp"
#include "platform/clock.hpp"
#include "roulette/cooldowns.hpp"

namespace zt::roulette {

// Where the OBS page's events go: the local page server's roulette stream, once it runs.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // Any thread; never waits on a slow page.
  virtual void send(const std::string& text) = 0;
  // The page's address with its key; "" while the server is down.
  [[nodiscard]] virtual std::string url() const = 0;
};

// The streamer's Twitch credentials as the roulette uses them: the client id (the voice settings'
// own, else the built-in one) and a copy of the sign-in.
struct TwitchAccess {
  std::string client_id;
  records::Auth auth;
};

struct RouletteServices {
  platform::Clock& clock;
  // A translated line for the event feed.
  std::function<void(std::string_view kind, const std::string& text)> log;
  // `queue_effect` without a pre-delay; `test` fires without waiting for the game window.
  std::function<void(const records::Config& config, records::Rule rule, std::string who, bool test,
                     effects::OnDone on_done, effects::OnFire on_fire)>
      queue_effect;
  // The game's hero lost health within the last 8 s; false when nothing says so.
  std::function<bool()> recently_damaged;
  // How many times "stop everything" ran so far (the effects' generation); empty: never. A spin that
  // waits its pre-delay or its vote is lost once it moved on.
  std::function<std::uint64_t()> stop_count;
  // The main window's "roulette" event with this payload.
  std::function<void(const std::string& payload)> emit_window;
  // A copy of the live settings.
  std::function<records::Config()> snapshot;
  // The credentials, copied under the settings lock.
  std::function<TwitchAccess()> twitch_access;
  // Replaces the stored sign-in with `after` and saves, only while the stored refresh token is still
  // `expected_refresh` (a sign-in made meanwhile wins).
  std::function<void(const std::string& expected_refresh, const records::Auth& after)> store_auth;
  // An authorised Helix request (`path` below the API base); `auth` holds renewed tokens afterwards.
  std::function<Result<json::Value>(const std::string& client_id, records::Auth& auth,
                                    std::string_view method, std::string_view path,
                                    const std::optional<json::Value>& body)>
      helix;
  // A chat message in the streamer's channel as the streamer: false when the sign-in lacks the right.
  std::function<Result<bool>(const std::string& client_id, records::Auth& auth, std::string_view text)>
      send_chat;
};

// Spin milliseconds: `spin_s` clamped to 4..40 s (not finite or negative counts as 0).
[[nodiscard]] std::uint32_t spin_milliseconds(float spin_s);
// `mode` when it is one of the seven shows, else "wheel".
[[nodiscard]] std::string presentation_mode(std::string_view mode);
// The steps of the option's key action (as `action_to_rule` makes them), then its own steps.
[[nodiscard]] std::vector<records::Step> roulette_option_steps(const records::RouletteOption& option,
                                                               const records::Config& config);
// The announcement: "{who}" replaced first, then "{name}" in the result.
[[nodiscard]] std::string announcement_text(std::string_view chat_text, std::string_view who,
                                            std::string_view name);
// The poll's choices {"title"}: names cut to 25 characters; a repeat (ignoring case) gets its first
// 22 characters and its position.
[[nodiscard]] json::Value roulette_wheel_titles(std::span<const records::RouletteOption> candidates);
// {"id", "name", "w"} per option.
[[nodiscard]] json::Value roulette_options_json(std::span<const records::RouletteOption> options);
// The chat answer's amount: no decimals when within 0.005 of a whole number, else two.
[[nodiscard]] std::string showcase_amount_text(double amount);
// The winning choice of a poll answer's votes: none for a tie, no votes or an index beyond `count`.
[[nodiscard]] std::optional<std::size_t> poll_winner(const json::Value& poll, std::size_t count);
// Query values of a Helix path, percent-encoded.
[[nodiscard]] std::string percent_encode(std::string_view text);

// Chat posts that may wait for the one that is being sent.
inline constexpr std::size_t kChatPostsQueued = 4;

class Roulette : public std::enable_shared_from_this<Roulette> {
 public:
  // Build it with std::make_shared: the effects worker reaches it through a weak reference.
  explicit Roulette(RouletteServices services);
  ~Roulette();
  Roulette(const Roulette&) = delete;
  Roulette& operator=(const Roulette&) = delete;

  // Until a sink is set, page events are dropped and the page address is "".
  void set_page_sink(std::shared_ptr<PageSink> sink);

  [[nodiscard]] bool roulette_option_ready(const records::RouletteOption& option, bool recently_damaged,
                                           const records::Config& config) const;
  // Option id -> chance in percent with one decimal, over the ready options.
  [[nodiscard]] json::Value ready_roulette_options(const records::Config& config) const;
  // Option id -> whole seconds of cooldown left, over the live entries.
  [[nodiscard]] json::Value roulette_cooldowns() const;

  // The outcome text, translated and already logged.
  std::string start_roulette(const records::Config& config, const std::string& who,
                             std::uint32_t pre_delay_ms, bool test);
  std::string spin_roulette(const records::Config& config, std::span<const records::RouletteOption> shown,
                            const records::RouletteOption& winner, const std::string& who,
                            std::uint32_t pre_delay_ms, bool test);

  // The page's events.
  [[nodiscard]] std::string roulette_options_event(const records::Config& config) const;
  void refresh_roulette_page();
  void hide_roulette_page();
  // The roulette half of applying settings: the page's "options" from these settings.
  void apply_settings(const records::Config& config);

  // The commands' bodies.
  [[nodiscard]] std::string roulette_test();
  [[nodiscard]] json::Value roulette_state();
  void roulette_reset_cooldowns();

  // The chat command: true when the message was the command (answered or within its pause).
  bool roulette_showcase(std::string_view text);
  // Posts `text` to chat on the chat worker; what a full queue of posts drops is counted and told in
  // the feed once per window. A flood of the chat command costs no thread per message.
  void spawn_chat_message(std::string text);

  // For tests: whether a vote runs now.
  [[nodiscard]] bool vote_running() const { return vote_running_.load(); }

 private:
  // The ready options, pointing into `config`, in its order.
  [[nodiscard]] std::vector<const records::RouletteOption*> ready_list(const records::Config& config,
                                                                       bool damaged) const;
  // `stops`: the stop count when the roulette was asked for (none: now); a stop after it loses the spin.
  std::string start(const records::Config& config, const std::string& who, std::uint32_t pre_delay_ms,
                    bool test, std::optional<std::uint64_t> stops);
  std::string spin(const records::Config& config, const std::string& shown,
                   const records::RouletteOption& winner, const std::string& who, std::uint32_t pre_delay_ms,
                   bool test, std::optional<std::uint64_t> stops = std::nullopt);
  void send_page(const std::string& text) const;
  void emit_window(const json::Value& payload) const;
  void log(std::string_view kind, const std::string& text) const;
  void queue_effect_later(const records::Config& config, records::Rule rule, std::string who, bool test,
                          std::uint32_t pre_delay_ms, std::uint64_t stops, effects::OnDone on_done,
                          effects::OnFire on_fire);
  [[nodiscard]] std::uint64_t stops_now() const;
  // Waits `duration`; false as soon as the program is ending or a stop came since `stops` was read.
  [[nodiscard]] bool wait_unless_stopped(platform::Duration duration, std::uint64_t stops);
  void roulette_on_fire(const std::string& spin_event, const std::string& id, const std::string& name,
                        const std::string& announcement, std::uint32_t spin_ms);
  // `stopped`: Stop everything ended the spin (logged as stopped, not lost).
  void roulette_on_done(bool fired, const std::string& id, const std::string& name, bool stopped = false);
  void roulette_vote_thread(records::Config config, std::vector<records::RouletteOption> candidates,
                            std::string who, std::uint32_t pre_delay_ms, bool test, std::uint64_t stops);
  std::string run_roulette_vote(const records::Config& config,
                                std::vector<records::RouletteOption> candidates, const std::string& who,
                                std::uint32_t pre_delay_ms, bool test, std::uint64_t stops);
  void roulette_after_vote(std::string who, std::uint32_t pre_delay_ms, bool test, std::uint64_t stops);
  // A roulette that waited behind a vote and was stopped before it could spin.
  void lose_waiting_spin(const std::string& who);
  Result<json::Value> roulette_helix_request(std::string_view method, std::string_view path,
                                             const std::optional<json::Value>& body);
  void save_auth_if_changed(const records::Auth& before, const records::Auth& after);
  void post_roulette_chat(const std::string& text);

  RouletteServices services_;
  mutable std::mutex cooldown_lock_;
  // Dead entries are dropped whenever the table is listed, also by readers.
  mutable RouletteCooldowns cooldowns_;
  std::atomic<bool> vote_running_{false};
  std::mutex chat_command_lock_;
  std::optional<platform::MonotonicTime> last_showcase_;
  mutable std::mutex sink_lock_;
  std::shared_ptr<PageSink> sink_;
  // The chat posts: one worker, a few waiting.
  ThreadPool chat_posts_{"rl-chat", 1, kChatPostsQueued};
  chat::DropTally chat_drops_;
  // Declared last: its end joins the threads that use everything above.
  effects::ShortTasks tasks_;
};

}  // namespace zt::roulette
