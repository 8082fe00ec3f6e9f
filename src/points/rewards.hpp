// The program's own channel-points rewards on the streamer's channel, kept in step with the
// settings: one reward per key action with `points_on`, and the song-request reward while
// `music.points.on` is set (Twitch's "Custom Rewards" endpoints under /channel_points/custom_rewards).
//
// A run lists the rewards this client may manage, creates what is missing, updates what differs,
// deletes what the program owns and no longer wants, and writes the reward ids back into the live
// settings. The settings lock is held only to copy the settings and for the write-back, never across
// a request, so edits the streamer makes during a run survive it.
//
// `RewardsSync` owns the threads that runs happen on: a burst of requests within 1.5 s folds into one
// run, one run lock covers a whole run (two overlapping runs would both create a missing reward and
// the later write-back could drop the id the earlier one added), and the pause at exit and at
// sign-out waits for it at most 4 s.
//
// Log lines: "rewards.error" {title, error}, "rewards.remove_failed" {title, error},
// "rewards.sync_failed" {error} (kind "error", the error through `reward_error_key`); "rewards.created"
// {name}, "rewards.music_created", "rewards.music_adopted" {title}, "rewards.music_foreign" {title} (kind
// "info").
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai/catalogue.hpp"
#include "ai/services.hpp"
#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/generation.hpp"
#include "core/result.hpp"
#include "platform/clock.hpp"
#include "points/credentials.hpp"
#include "shared/config/settings_store.hpp"

namespace zt::points {

// Reward titles are at most 45 characters on Twitch, prompts 200; a global cooldown lasts 1 s to
// seven days.
inline constexpr std::size_t kRewardTitleLength = 45;
inline constexpr std::size_t kRewardPromptLength = 200;
inline constexpr std::uint64_t kMaxRewardCooldownSeconds = 604800;

// Whether a run follows the settings' pause state or pauses every reward (exit and sign-out).
enum class PauseOverride : std::uint8_t { none, pause_all };

// What one run reaches besides Twitch.
struct RewardsServices {
  const PointsContext& points;
  // The games catalogue, for the names of game actions; null without one.
  const ai::AiState* ai = nullptr;
  // A line of the event feed, already translated.
  ai::LogFn log;
  // Saves a copy taken by a writer of the live settings and sends it to the main window.
  std::function<void(const config::PendingSave&)> save_and_publish_config;
};

// One synchronisation run; blocking, on the caller's thread. Fails only when the first listing
// fails (with the Helix call's failure, or "rewards.bad_listing" for an answer without a `data`
// array); every later failure is logged and the run goes on. Without credentials holding both
// channel-points scopes it sends nothing and succeeds.
[[nodiscard]] Status sync_rewards(const RewardsServices& services, PauseOverride pause);

// The reward body a key action wants on Twitch (also what an existing reward is compared with).
[[nodiscard]] json::Value key_action_reward_body(const records::AiAction& action,
                                                 const std::optional<std::string_view>& game,
                                                 const records::Config& settings, const ai::AiState* ai,
                                                 PauseOverride pause);
// The song-request reward's body.
[[nodiscard]] json::Value music_reward_body(const records::Config& settings, PauseOverride pause);

// The reward's `title` is a JSON text equal to `title` once both are trimmed of white space and
// lower-cased (Unicode).
[[nodiscard]] bool reward_title_matches(const json::Value& reward, std::string_view title);
// `music.points.title` trimmed, else "music.reward_title" in the interface language; 45 characters
// at most.
[[nodiscard]] std::string music_reward_title(const records::Config& settings);
// A Twitch error turned into the reason the streamer reads ("rewards.no_points", "rewards.duplicate",
// "rewards.limit", translated); any other text unchanged.
[[nodiscard]] std::string reward_error_key(std::string_view error);
// Keeps, in order, the owned ids that are current and were not deleted; no current ids empty it.
void retain_reward_ids(std::vector<std::string>& owned, const std::vector<std::string>& current,
                       const std::vector<std::string>& deleted);

// Every custom reward of the channel, not only the manageable ones: the Helix answer.
[[nodiscard]] Result<json::Value> owned_reward_ids(const PointsContext& context,
                                                   std::string_view broadcaster_id);
// The `id` of the first reward of the answer's `data` whose title matches; none when none matches or
// its `id` is not a text.
[[nodiscard]] std::optional<std::string> collect_reward_ids(std::string_view title,
                                                            const json::Value& answer);

// One run as a callable: what the thread bodies below are given.
using SyncRewardsFn = std::function<Status(PauseOverride)>;

struct RewardsTimings {
  platform::Duration debounce = std::chrono::milliseconds(1500);
  platform::Duration pause_limit = std::chrono::seconds(4);
  // Until one run has worked, a failed run is tried again after the first wait, then after the
  // later one while it keeps failing.
  platform::Duration first_retry = std::chrono::seconds(60);
  platform::Duration later_retry = std::chrono::minutes(5);
};

// The runs of one process. Thread rules: every member may be called from any thread; the
// destructor (or stop()) ends the waits, asks running requests to stop and joins every thread.
class RewardsSync {
 public:
  // `sync` runs one run (sync_rewards over the program's services); `has_credentials` answers
  // whether there is a sign-in to pause with; `log` takes "rewards.sync_failed".
  RewardsSync(platform::Clock& clock, SyncRewardsFn sync, std::function<bool()> has_credentials,
              ai::LogFn log, RewardsTimings timings = {});
  ~RewardsSync();
  RewardsSync(const RewardsSync&) = delete;
  RewardsSync& operator=(const RewardsSync&) = delete;

  // Raises the generation and starts a thread that runs once 1.5 s have passed without another
  // request; until some run has worked, a failed run is tried again after 60 s, then every 5 min
  // (a newer request takes over). Returns at once.
  void spawn_rewards_sync();
  // Runs a pause-all run on a thread of its own and waits for it (including for a run already
  // holding the run lock) at most 4 s; a longer run goes on in the background. Returns at once
  // without a sign-in.
  void pause_owned_rewards();

  // One run under the run lock, on the caller's thread.
  [[nodiscard]] Status run(PauseOverride pause);

  // True once stop() began: requests of a run end early.
  [[nodiscard]] bool stopping() const { return stopping_.load(); }
  void stop();

  [[nodiscard]] const Generation& generation() const { return generation_; }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  // Starts `body` on a named thread kept until it ends; finished ones are joined on the way. False
  // when stopping or when no thread could be made (logged "points.no_thread").
  bool start(const char* name, std::function<void()> body);

  platform::Clock& clock_;
  SyncRewardsFn sync_;
  std::function<bool()> has_credentials_;
  ai::LogFn log_;
  RewardsTimings timings_;
  Generation generation_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> worked_{false};
  std::mutex run_lock_;

  std::mutex mutex_;  // workers_ and the waits below
  platform::Condition changed_;
  std::list<Worker> workers_;
};

// The body of a debounced run's thread: `wait` waits the debounce (true when it passed, false on a
// stop); the run happens only when `generation` still holds `value` then, and a failed run is
// logged "rewards.sync_failed" {error}.
void rewards_sync_thread(const std::function<bool()>& wait, const Generation& generation, std::uint64_t value,
                         const SyncRewardsFn& sync, const ai::LogFn& log);
// The body of the pause's thread: a pause-all run whose outcome is dropped, then `done`.
void pause_rewards_task(const SyncRewardsFn& sync, const std::function<void()>& done);

}  // namespace zt::points
