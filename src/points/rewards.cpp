/*
 * Brings the custom rewards on a Twitch channel into line with the settings and runs that work on
 * background threads. A run lists the manageable rewards, then handles key actions and the
 * song-request reward, noting which ids it kept, created, adopted or deleted; those notes decide
 * what is removed and what is written back to the live settings. RewardsSync wraps such a run:
 * requests raise a generation, a worker waits out the debounce, and run_lock_ lets one run through
 * at a time. Worker records, the finish flag and the waits share mutex_ and changed_. Pausing has
 * to come before stop(), which refuses new workers and joins the old ones.
 */
#include "points/rewards.hpp"

#include <pthread.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "ai/key_actions.hpp"
#include "core/unicode_text.hpp"
#include "core/url_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {
namespace {

constexpr std::string_view kRewardsPath = "/channel_points/custom_rewards?broadcaster_id=";

// The first `count` characters (Unicode scalar values) of a text.
std::string first_scalars(std::string_view text, std::size_t count) {
  // next_scalar moves `at` past one whole character, so the cut never lands inside a UTF-8
  // sequence. With "héllo" and count 2, `at` goes 0, 1, 3 and the result is the three bytes of
  // "hé".
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) (void)next_scalar(text, at);
  return std::string(text.substr(0, at));
}

std::string trimmed(std::string_view text) {
  return std::string(trim_unicode_white_space(text));
}

std::uint64_t clamp_cooldown(std::uint64_t seconds) {
  return std::clamp<std::uint64_t>(seconds, 1, kMaxRewardCooldownSeconds);
}

// Both kinds of reward get their shared fields here, so a change to a limit applies to both. A
// cost of 0 becomes 1, and the prompt is cut to 200 characters without being trimmed. A cooldown
// of 0 switches the cooldown off but still sends 1 second, since the clamp keeps the number in
// range; 700000 is sent as 604800.
json::Value reward_body(std::string title, std::uint32_t cost, std::string_view prompt, bool enabled,
                        bool paused, std::uint32_t cooldown_s) {
  json::Value body = json::Value::object();
  body.set("title", std::move(title));
  body.set("cost", std::uint64_t{cost == 0 ? 1u : cost});
  body.set("prompt", first_scalars(prompt, kRewardPromptLength));
  body.set("is_enabled", enabled);
  body.set("is_paused", paused);
  body.set("is_global_cooldown_enabled", cooldown_s != 0);
  body.set("global_cooldown_seconds", clamp_cooldown(cooldown_s));
  return body;
}

// A missing key and a value that is not an object both give the same static null, so lookups can
// be chained without checks. Otherwise the reference points into `object`, which must outlive it.
const json::Value& member(const json::Value& object, std::string_view key) {
  static const json::Value null;
  if (!object.is_object()) return null;
  const json::Value* found = object.find(key);
  return found ? *found : null;
}

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value& value = member(object, key);
  return value.is_string() ? value.as_string() : std::string();
}

// Whether a reward on Twitch already is what `body` asks for. The seconds of a cooldown that is off
// do not matter.
bool reward_in_step(const json::Value& reward, const json::Value& body, bool cooldown_on,
                    bool input_required_counts) {
  // A field missing from the reward reads as null and so differs from the value in the body, which
  // leads to an update rather than a silent match.
  for (std::string_view key : {"title", "cost", "prompt", "is_enabled", "is_paused"}) {
    if (member(reward, key) != member(body, key)) return false;
  }
  // Key action bodies do not set this field, so their caller passes false; the song-request body
  // sets it to true and has it compared.
  if (input_required_counts &&
      member(reward, "is_user_input_required") != member(body, "is_user_input_required"))
    return false;
  // The cooldown has a different shape in each direction: the listing nests it under
  // "global_cooldown_setting", while the request body carries two flat fields.
  const json::Value& cooldown = member(reward, "global_cooldown_setting");
  if (member(cooldown, "is_enabled") != member(body, "is_global_cooldown_enabled")) return false;
  return !cooldown_on ||
         member(cooldown, "global_cooldown_seconds") == member(body, "global_cooldown_seconds");
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::ranges::find(ids, id) != ids.end();
}

// Keeps the order of first insertion, and adding an id that is already there changes nothing, so
// several steps may report the same reward.
void add_once(std::vector<std::string>& ids, std::string id) {
  if (!contains(ids, id)) ids.push_back(std::move(id));
}

// The reward with exactly this id among the current ones.
const json::Value* find_reward(const json::Array& current, std::string_view id) {
  for (const json::Value& reward : current) {
    const json::Value& reward_id = member(reward, "id");
    if (reward_id.is_string() && reward_id.as_string() == id) return &reward;
  }
  return nullptr;
}

// The action is looked up again by key because the streamer may have edited the lists since the
// snapshot. Null means its game or the action itself is gone. The pointer goes into the live
// vector, so it holds only until that list changes.
records::AiAction* find_live_action(records::Config& config, std::string_view key) {
  const auto [game, id] = ai::split_once_colon(key);
  std::vector<records::AiAction>* list = nullptr;
  if (game) {
    auto it = config.ai.games.find(*game);
    if (it == config.ai.games.end()) return nullptr;
    list = &it->second;
  } else {
    list = &config.ai.custom;
  }
  // A copy of the binding: compilers before clang 16 refuse to capture structured bindings.
  const auto wanted = id;
  auto it = std::ranges::find_if(*list, [&](const records::AiAction& a) { return a.id == wanted; });
  return it == list->end() ? nullptr : &*it;
}

// One run's working sets.
struct RunSets {
  // Ids that the removal step must spare, whether or not the update of that reward worked.
  std::vector<std::string> kept;
  std::vector<std::pair<std::string, std::string>> created;  // (action key, new id); "" for music
  // Holds successful removals only. A reward whose removal failed is not dropped from the owned
  // list on its account, so a later run can try again.
  std::vector<std::string> deleted;
  // At most one of this and adopted_music is set in a run, because they come from separate
  // branches of the song-request step.
  std::optional<std::string> created_music;
  std::optional<std::string> adopted_music;
};

struct Run {
  // Held by reference, so a Run must not outlive the services it was built from.
  const RewardsServices& services;
  std::string base;  // the path up to and including the broadcaster id

  void log(std::string_view kind, const std::string& text) const {
    if (services.log) services.log(kind, text);
  }
  void log_reward_error(const std::string& title, const Fail& error) const {
    log("error", i18n::tr("rewards.error", {{"title", title}, {"error", reward_error_key(i18n::tr(error))}}));
  }
  [[nodiscard]] Result<json::Value> create(const json::Value& body) const {
    return helix_call(services.points, "POST", base, body);
  }
  [[nodiscard]] Result<json::Value> update(std::string_view id, const json::Value& body) const {
    return helix_call(services.points, "PATCH", base + "&id=" + percent_encode(id), body);
  }
  [[nodiscard]] Status remove(std::string_view id) const {
    ZT_TRY(helix_call(services.points, "DELETE", base + "&id=" + percent_encode(id)));
    return ok();
  }
};

// The create answer carries the new reward as the first element of its `data` array. Any other
// shape gives an empty id instead of a failure.
std::string created_id(const json::Value& answer) {
  const json::Value& data = member(answer, "data");
  if (!data.is_array() || data.as_array().empty()) return {};
  return text_member(data.as_array().front(), "id");
}

}  // namespace

json::Value key_action_reward_body(const records::AiAction& action,
                                   const std::optional<std::string_view>& game,
                                   const records::Config& settings, const ai::AiState* ai,
                                   PauseOverride pause) {
  // The title falls through four sources: the trimmed reward title, the custom name, the
  // catalogue's display name (for game actions with a catalogue at hand), and last the action's
  // id. A title of blanks only is empty after trimming and so moves on to the custom name.
  std::string title = trimmed(action.reward.title);
  if (title.empty()) title = action.custom_name;
  if (title.empty() && game && ai != nullptr) title = ai::action_display_name(*ai, *game, action.id);
  if (title.empty()) title = action.id;
  return reward_body(first_scalars(title, kRewardTitleLength), action.reward.cost, action.reward.prompt,
                     action.enabled, pause == PauseOverride::pause_all || settings.paused,
                     action.points_cooldown_s);
}

// Unlike key actions, this reward ignores `settings.paused`; only the pause-all override pauses
// it, while `music.enabled` decides whether it is enabled.
json::Value music_reward_body(const records::Config& settings, PauseOverride pause) {
  const records::PointsSource& points = settings.music.points;
  json::Value body =
      reward_body(music_reward_title(settings), points.cost, points.prompt, settings.music.enabled,
                  pause == PauseOverride::pause_all, points.cooldown_s);
  body.set("is_user_input_required", true);
  return body;
}

bool reward_title_matches(const json::Value& reward, std::string_view title) {
  const json::Value& own = member(reward, "title");
  if (!own.is_string()) return false;
  // Both sides go through the same trimming and lower-casing, so " Song Request " on Twitch
  // matches "song request" here.
  return to_lower_full(trim_unicode_white_space(own.as_string())) ==
         to_lower_full(trim_unicode_white_space(title));
}

std::string music_reward_title(const records::Config& settings) {
  std::string title = trimmed(settings.music.points.title);
  if (title.empty()) title = i18n::tr("music.reward_title");
  return first_scalars(title, kRewardTitleLength);
}

std::string reward_error_key(std::string_view error) {
  // The tests below look for lower-case fragments, so the text is lowered first: "Duplicate
  // reward" matches "duplicate". The first matching test wins, and unmatched text is returned in
  // its original case.
  const std::string lower = to_lower_full(error);
  if (lower.contains("partner or affiliate")) return i18n::tr("rewards.no_points");
  if (lower.contains("duplicate") || lower.contains("same title")) return i18n::tr("rewards.duplicate");
  if (lower.contains("maximum")) return i18n::tr("rewards.limit");
  return std::string(error);
}

void retain_reward_ids(std::vector<std::string>& owned, const std::vector<std::string>& current,
                       const std::vector<std::string>& deleted) {
  // With owned {a, b, c}, current {a, b} and deleted {b}, only a stays: b was deleted and c is no
  // longer listed. An id created after the listing is not in `current` and would be dropped too,
  // so such ids must be added after this call.
  std::erase_if(owned,
                [&](const std::string& id) { return !contains(current, id) || contains(deleted, id); });
}

Result<json::Value> owned_reward_ids(const PointsContext& context, std::string_view broadcaster_id) {
  return helix_call(context, "GET", std::string(kRewardsPath) + percent_encode(broadcaster_id));
}

std::optional<std::string> collect_reward_ids(std::string_view title, const json::Value& answer) {
  const json::Value& data = member(answer, "data");
  if (!data.is_array()) return std::nullopt;
  for (const json::Value& reward : data.as_array()) {
    if (!reward_title_matches(reward, title)) continue;
    const json::Value& id = member(reward, "id");
    if (!id.is_string()) return std::nullopt;
    return id.as_string();
  }
  return std::nullopt;
}

// The order of the steps matters: the listing comes before any change, every wanted reward is
// marked as kept before removals start, and the settings are written last, once the new ids are
// known.
Status sync_rewards(const RewardsServices& services, PauseOverride pause) {
  // 1. Nothing to do without a sign-in that may manage rewards.
  const std::optional<TwitchCredentials> credentials = points_credentials(services.points);
  if (!credentials) return ok();
  const Run run{services, std::string(kRewardsPath) + percent_encode(credentials->auth.broadcaster_id)};

  // 2. The rewards this client may change. An answer without its list is no answer: acting on it
  // would take every owned reward for gone.
  const json::Value listing =
      ZT_TRY(helix_call(services.points, "GET", run.base + "&only_manageable_rewards=true"));
  const json::Value& data = member(listing, "data");
  if (!data.is_array()) return fail("rewards.bad_listing");
  const json::Array& current = data.as_array();
  std::vector<std::string> current_ids;
  for (const json::Value& reward : current) {
    if (const json::Value& id = member(reward, "id"); id.is_string()) current_ids.push_back(id.as_string());
  }

  // 3. A copy of the settings for the requests.
  const records::Config copy = services.points.settings.snapshot();
  RunSets sets;
  std::vector<std::string> owned;
  // Starts from the saved list without blanks or duplicates. The ids stored in the actions and the
  // song-request settings join it below, so a reward missing from the saved list can still be
  // recognised as owned.
  for (const std::string& id : copy.owned_rewards) {
    if (!id.empty()) add_once(owned, id);
  }

  // 4. One reward per key action that wants one.
  std::vector<std::string> action_reward_ids;
  for (const ai::KeyActionRef& ref : ai::all_key_actions(copy)) {
    const records::AiAction& action = *ref.action;
    // An action with points off marks nothing as kept, so its reward is deleted in step 6 if the
    // owned list names it.
    if (!action.points_on) continue;
    const std::string& id = action.reward.id;
    if (!id.empty()) {
      add_once(owned, id);
      action_reward_ids.push_back(id);
    }
    const json::Value body = key_action_reward_body(action, ref.game, copy, services.ai, pause);
    const std::string title = text_member(body, "title");
    // An id that is not in the listing counts as no reward at all, so one removed on Twitch is
    // created again and gets a new id.
    if (const json::Value* existing = id.empty() ? nullptr : find_reward(current, id)) {
      // Marked before the update is tried: a failed update must not make step 6 delete a reward
      // that is still wanted.
      add_once(sets.kept, id);
      if (reward_in_step(*existing, body, action.points_cooldown_s != 0, false)) continue;
      if (auto updated = run.update(id, body); !updated) run.log_reward_error(title, updated.error());
      continue;
    }
    auto made = run.create(body);
    if (!made) {
      run.log_reward_error(title, made.error());
      continue;
    }
    std::string new_id = created_id(*made);
    if (!new_id.empty()) add_once(sets.kept, new_id);
    // The qualified key is stored rather than a pointer, because `ref` points into the copy while
    // the id has to reach the live settings.
    sets.created.emplace_back(ai::qualified_id(ref), std::move(new_id));
  }

  // 5. The song-request reward.
  const records::PointsSource& music = copy.music.points;
  if (!music.reward_id.empty()) add_once(owned, music.reward_id);
  if (music.on) {
    const json::Value body = music_reward_body(copy, pause);
    const std::string title = text_member(body, "title");
    const json::Value* found = music.reward_id.empty() ? nullptr : find_reward(current, music.reward_id);
    // With no known id, a manageable reward of the same title is taken over instead of creating a
    // second one. Rewards tied to a key action are passed over, so the two features never share
    // one.
    if (found == nullptr) {
      for (const json::Value& reward : current) {
        const std::string id = text_member(reward, "id");
        if (reward_title_matches(reward, title) && !contains(action_reward_ids, id)) {
          found = &reward;
          break;
        }
      }
    }
    if (found != nullptr) {
      const std::string id = text_member(*found, "id");
      // Set only when the id differs from the saved one, so finding the known reward again causes
      // no write to the settings.
      if (id != music.reward_id) sets.adopted_music = id;
      add_once(sets.kept, id);
      if (!reward_in_step(*found, body, music.cooldown_s != 0, true)) {
        if (auto updated = run.update(id, body); !updated) run.log_reward_error(title, updated.error());
      }
    } else if (auto made = run.create(body)) {
      std::string new_id = created_id(*made);
      add_once(sets.kept, new_id);
      sets.created_music = std::move(new_id);
    } else {
      // A reward of that title made by another client: its redemptions still come in, but only its
      // maker may change it, so it is used as it is.
      std::optional<std::string> foreign;
      // The error is reduced to its translated reason and compared with the same translated text.
      // Only a title clash leads to the second, wider listing; other failures are logged below.
      if (reward_error_key(i18n::tr(made.error())) == i18n::tr("rewards.duplicate")) {
        if (auto all = owned_reward_ids(services.points, credentials->auth.broadcaster_id))
          foreign = collect_reward_ids(title, *all);
      }
      if (foreign) {
        // On later runs the id is already saved, while creating still fails with the same clash.
        // The id is then just marked as kept, without another log line or a settings write.
        if (*foreign != music.reward_id) {
          run.log("info", i18n::tr("rewards.music_foreign", {{"title", title}}));
          sets.adopted_music = *foreign;
        }
        add_once(sets.kept, *foreign);
      } else {
        run.log_reward_error(title, made.error());
      }
    }
  }

  // 6. The owned rewards nobody wants any more.
  for (const json::Value& reward : current) {
    const json::Value& id_value = member(reward, "id");
    if (!id_value.is_string()) continue;
    const std::string& id = id_value.as_string();
    // Both tests are needed: the first protects rewards the settings do not name as the program's
    // own, the second those still wanted in this run.
    if (!contains(owned, id) || contains(sets.kept, id)) continue;
    if (Status removed = run.remove(id); removed) {
      sets.deleted.push_back(id);
    } else {
      std::string title = text_member(reward, "title");
      if (!member(reward, "title").is_string()) title = "?";
      run.log("error", i18n::tr("rewards.remove_failed",
                                {{"title", std::move(title)}, {"error", i18n::tr(removed.error())}}));
    }
  }

  // 7 and 8. Nothing to write when nothing changed.
  const bool all_owned_present = std::ranges::all_of(
      copy.owned_rewards, [&](const std::string& id) { return contains(current_ids, id); });
  // False when the saved song-request id was not confirmed in this run, for example after the
  // feature was switched off. The write-back then clears that id.
  const bool music_id_kept = music.reward_id.empty() || contains(sets.kept, music.reward_id);
  if (sets.created.empty() && sets.deleted.empty() && all_owned_present && !sets.created_music &&
      !sets.adopted_music && music_id_kept)
    return ok();

  // 9. The write-back touches only reward ids and the owned list of the live settings.
  std::vector<std::string> lines;
  std::optional<config::PendingSave> copy_to_save =
      services.points.settings.change([&](records::Config& live) {
        for (const auto& [key, id] : sets.created) {
          if (key.empty()) continue;
          records::AiAction* action = find_live_action(live, key);
          if (action == nullptr) continue;
          action->reward.id = id;
          lines.push_back(i18n::tr(
              "rewards.created", {{"name", action->custom_name.empty() ? action->id : action->custom_name}}));
        }
        std::string& reward_id = live.music.points.reward_id;
        if (sets.created_music) {
          reward_id = *sets.created_music;
          sets.created.emplace_back("", *sets.created_music);
          lines.push_back(i18n::tr("rewards.music_created"));
        } else if (sets.adopted_music) {
          reward_id = *sets.adopted_music;
          // A reward of another client is not in the manageable listing, so its id is saved for
          // song requests but never enters the owned list here.
          if (contains(current_ids, *sets.adopted_music)) {
            sets.created.emplace_back("", *sets.adopted_music);
            lines.push_back(i18n::tr("rewards.music_adopted", {{"title", music_reward_title(live)}}));
          }
        } else if (!reward_id.empty() && !contains(sets.kept, reward_id)) {
          reward_id.clear();
        }
        // Pruning comes before the loop that adds the new ids. They were created after the
        // listing, so in the other order this call would remove them at once.
        retain_reward_ids(live.owned_rewards, current_ids, sets.deleted);
        for (const auto& [key, id] : sets.created) {
          if (!id.empty()) add_once(live.owned_rewards, id);
        }
      });
  // Logging and saving wait until the change call has returned, so neither callback runs inside
  // the edit of the live settings.
  for (const std::string& line : lines) run.log("info", line);
  if (copy_to_save && services.save_and_publish_config) services.save_and_publish_config(*copy_to_save);
  return ok();
}

void rewards_sync_thread(const std::function<bool()>& wait, const Generation& generation, std::uint64_t value,
                         const SyncRewardsFn& sync, const ai::LogFn& log) {
  // The wait also ends with true when a newer request has come in, so the generation is checked
  // again here; without that, every request of a burst would run.
  if (!wait() || !generation.still_current(value)) return;
  if (Status done = sync(PauseOverride::none); !done && log)
    log("error",
        i18n::tr("rewards.sync_failed", {{"error", reward_error_key(i18n::tr_within(done.error()))}}));
}

void pause_rewards_task(const SyncRewardsFn& sync, const std::function<void()>& done) {
  (void)sync(PauseOverride::pause_all);
  // Called even when the run failed, because pause_owned_rewards would otherwise sit out its whole
  // time limit.
  done();
}

RewardsSync::RewardsSync(platform::Clock& clock, SyncRewardsFn sync, std::function<bool()> has_credentials,
                         ai::LogFn log, RewardsTimings timings)
    : clock_(clock),
      sync_(std::move(sync)),
      has_credentials_(std::move(has_credentials)),
      log_(std::move(log)),
      timings_(timings),
      changed_(clock) {}

RewardsSync::~RewardsSync() {
  // The workers use the members through `this`, so they must be joined before any member is
  // destroyed.
  stop();
}

Status RewardsSync::run(PauseOverride pause) {
  std::lock_guard run(run_lock_);
  // Checked after the lock is taken, so a run that queued behind another one sends nothing once
  // stopping has begun. It reports success, so the shutdown is not logged as a failed sync. The
  // lock is not recursive: `sync_` must not call run() itself.
  if (stopping_) return ok();
  return sync_(pause);
}

bool RewardsSync::start(const char* name, std::function<void()> body) {
  std::lock_guard guard(mutex_);
  if (stopping_) return false;
  // Finished workers are collected here, so the list does not grow with each request. Joining
  // under mutex_ cannot deadlock with the worker, whose last use of that mutex is setting `done`.
  workers_.remove_if([](Worker& worker) {
    if (!worker.done) return false;
    worker.thread.join();
    return true;
  });
  // The thread keeps a reference to this entry. A std::list leaves it valid while other entries
  // come and go.
  Worker& worker = workers_.emplace_back();
  try {
    worker.thread = std::thread([this, &worker, name, body = std::move(body)] {
      // Linux accepts thread names of at most 15 characters and leaves the name unchanged for
      // longer ones; "rewards-pause" has 13. The pointer is read on the new thread, so callers
      // pass string literals.
      pthread_setname_np(pthread_self(), name);
      body();
      {
        std::lock_guard done(mutex_);
        worker.done = true;
      }
      changed_.notify_all();
    });
  } catch (const std::system_error& error) {
    // Out of threads: this run is refused, the program goes on.
    workers_.pop_back();
    if (log_) log_("error", i18n::tr("points.no_thread", {{"name", name}, {"error", error.what()}}));
    return false;
  }
  return true;
}

void RewardsSync::spawn_rewards_sync() {
  const std::uint64_t value = generation_.bump();
  changed_.notify_all();  // an earlier request's wait ends now: it will not run
  (void)start("rewards-sync", [this, value] {
    const auto wait = [this, value](platform::Duration duration) {
      // The lock is released while waiting, so other workers can start and finish. True covers
      // both a full wait and a newer request; rewards_sync_thread tells them apart by the
      // generation.
      std::unique_lock lock(mutex_);
      (void)changed_.wait_for(lock, duration,
                              [&] { return stopping_.load() || !generation_.still_current(value); });
      return !stopping_.load();
    };
    bool failed = false;
    // Records the outcome on the way through, since rewards_sync_thread returns nothing. `failed`
    // lives on this worker's stack, and `counted` is used only while that frame exists.
    const SyncRewardsFn counted = [this, &failed](PauseOverride pause) {
      Status done = run(pause);
      failed = !done;
      if (done) worked_ = true;
      return done;
    };
    rewards_sync_thread([&] { return wait(timings_.debounce); }, generation_, value, counted, log_);
    // Until a run has worked once (the one at start, usually), a failed one is tried again: rewards
    // paused at the last exit would otherwise stay paused for the whole run of the program.
    for (platform::Duration next = timings_.first_retry; failed && !worked_; next = timings_.later_retry) {
      // Cleared before each retry, because a stop or a newer request makes rewards_sync_thread
      // return without calling `counted`. The flag then stays false and the loop ends. With the
      // default timings, a run that keeps failing waits 60 s once and then 5 min each time.
      failed = false;
      rewards_sync_thread([&] { return wait(next); }, generation_, value, counted, log_);
    }
  });
}

void RewardsSync::pause_owned_rewards() {
  if (has_credentials_ && !has_credentials_()) return;
  // Shared ownership, because this function may give up at the time limit while the worker is
  // still running and later sets the flag.
  auto finished = std::make_shared<bool>(false);
  const bool started = start("rewards-pause", [this, finished] {
    pause_rewards_task([this](PauseOverride pause) { return run(pause); },
                       [this, finished] {
                         {
                           std::lock_guard guard(mutex_);
                           *finished = true;
                         }
                         changed_.notify_all();
                       });
  });
  if (!started) return;
  // The flag is set under this same mutex, so a finish cannot slip in between the check and the
  // sleep. A pause that ended before this point is seen at once.
  std::unique_lock lock(mutex_);
  (void)changed_.wait_for(lock, timings_.pause_limit, [&] { return *finished || stopping_.load(); });
}

void RewardsSync::stop() {
  std::list<Worker> workers;
  {
    std::lock_guard guard(mutex_);
    // Set under mutex_, so start() either adds its worker before this point, where the splice
    // below finds it, or sees the flag and refuses.
    stopping_ = true;
  }
  changed_.notify_all();
  {
    std::lock_guard guard(mutex_);
    // Splicing moves the list nodes without copying, so the references the threads hold stay
    // valid. The joins then happen without mutex_, which each thread still needs to mark itself
    // done; holding it here would deadlock. A later call finds the list empty.
    workers.splice(workers.end(), workers_);
  }
  for (Worker& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

}  // namespace zt::points
