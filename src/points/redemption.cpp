#include "points/redemption.hpp"

#include <algorithm>
#include <array>

#include "ai/key_action_effect.hpp"
#include "ai/key_actions.hpp"
#include "codec/json/writer.hpp"
#include "core/unicode_text.hpp"
#include "core/url_text.hpp"
#include "core/utf8.hpp"
#include "points/rewards.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {
namespace {

const json::Value* at_path(const json::Value& value, std::string_view first, std::string_view second = {}) {
  const json::Value* found = value.find(first);
  if (found != nullptr && !second.empty()) found = found->find(second);
  return found;
}

std::string string_at(const json::Value& value, std::string_view first, std::string_view second = {}) {
  const json::Value* found = at_path(value, first, second);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

std::uint64_t cost_of(const json::Value& event) {
  const json::Value* found = at_path(event, "reward", "cost");
  return found != nullptr && found->kind() == json::Kind::unsigned_int ? found->as_unsigned() : 0;
}

std::string folded(std::string_view text) {
  return to_lower_full(trim_unicode_white_space(text));
}

// The channel the redemption is for: a live notification must name the signed-in channel, a polled
// one may leave it out. No channel signed in: nothing that names one passes.
bool for_this_channel(const json::Value& event, RedemptionSource source, const std::string& channel) {
  if (source != RedemptionSource::poll) {
    const json::Value* named = event.find("broadcaster_user_id");
    return !channel.empty() && named != nullptr && named->is_string() && named->as_string() == channel;
  }
  for (std::string_view field : {"broadcaster_user_id", "broadcaster_id"}) {
    const json::Value* named = event.find(field);
    if (named == nullptr) continue;
    if (channel.empty() || !named->is_string() || named->as_string() != channel) return false;
  }
  return true;
}

// The first action with points on whose reward is `reward_id` (never an empty id).
const records::AiAction* bound_action(const records::Config& config, const std::string& reward_id) {
  if (reward_id.empty()) return nullptr;
  for (const ai::KeyActionRef& ref : ai::all_key_actions(config)) {
    if (ref.action->points_on && ref.action->reward.id == reward_id) return ref.action;
  }
  return nullptr;
}

// The waits before the status update's second, third and fourth try, all within a minute.
constexpr std::array<platform::Duration, 3> kMarkRetries{std::chrono::seconds(2), std::chrono::seconds(4),
                                                         std::chrono::seconds(8)};
constexpr platform::Duration kMarkRetryWindow = std::chrono::seconds(60);

void log(PointsApp& app, std::string_view kind, std::string text) {
  if (app.services.log) app.services.log(kind, std::move(text));
}

}  // namespace

void handle_redemption(PointsApp& app, const json::Value& event, RedemptionSource source) {
  const bool ending = app.services.ending && app.services.ending();
  config::SettingsStore& settings = app.services.helix.settings;
  const std::string channel =
      settings.read([](const records::Config& c) { return c.twitch_auth.broadcaster_id; });
  if (!for_this_channel(event, source, channel)) return;
  const std::string id = string_at(event, "id");
  if (!take_redemption_id(app.services.intake, id)) return;

  const std::string reward_id = string_at(event, "reward", "id");
  const std::string user_name = string_at(event, "user_name");
  const std::string title = string_at(event, "reward", "title");
  const std::uint64_t cost = cost_of(event);
  // One shared version of the settings, not a copy of every key action per redemption.
  const std::shared_ptr<const records::Config> shared = settings.shared_snapshot();
  const records::Config& config = *shared;

  const records::AiAction* action = bound_action(config, reward_id);
  const bool music_by_id = !reward_id.empty() && reward_id == config.music.points.reward_id;
  if (ending) {
    // Nothing acts on it any more, and the next start does not pick it up: a redemption of our own
    // rewards goes back to the viewer now, while the end still gives Twitch time.
    if (action != nullptr || music_by_id)
      refund_redemption(app, user_name, reward_id, id, i18n::tr("points.closing"));
    return;
  }
  const bool music_by_title = [&] {
    if (!config.music.enabled || !config.music.points.on || action != nullptr) return false;
    const std::string music_title = music_reward_title(config);
    return !music_title.empty() && folded(music_title) == folded(title);
  }();
  if (music_by_id || music_by_title) {
    const std::string input = string_at(event, "user_input");
    // The viewer's own words: without the characters that could ring or turn round the feed's line.
    log(app, "points",
        without_control_characters(
            i18n::tr("points.redeemed_input",
                     {{"user", user_name}, {"title", title}, {"count", cost}, {"input", input}})));
    if (app.services.music_request_from_points) {
      app.services.music_request_from_points(MusicRedemption{.login = string_at(event, "user_login"),
                                                             .user_id = string_at(event, "user_id"),
                                                             .input = input,
                                                             .reward_id = reward_id,
                                                             .redemption_id = id});
    }
    return;
  }
  if (action == nullptr) return;

  log(app, "points", i18n::tr("points.redeemed", {{"user", user_name}, {"title", title}, {"count", cost}}));
  if (!action->enabled) return refund_redemption(app, user_name, reward_id, id, i18n::tr("points.rule_off"));
  if (config.paused) return refund_redemption(app, user_name, reward_id, id, i18n::tr("points.paused"));
  std::optional<records::Rule> rule = ai::action_to_rule(*action, "pts");
  if (!rule) return refund_redemption(app, user_name, reward_id, id, i18n::tr("points.rule_off"));
  if (!app.services.queue_effect) return;
  RedemptionContext context{app.weak_from_this(), reward_id, user_name, id};
  app.services.queue_effect(config, std::move(*rule), user_name, [context = std::move(context)](bool fired) {
    on_redemption_effect_done(context, fired);
  });
}

void refund_redemption(PointsApp& app, const std::string& user_name, const std::string& reward_id,
                       const std::string& redemption_id, const std::string& why) {
  mark_redemption(app, reward_id, redemption_id, false,
                  RefundLines{i18n::tr("points.refunded", {{"why", why}, {"user", user_name}}),
                              i18n::tr("points.refund_unconfirmed", {{"why", why}, {"user", user_name}})});
}

void on_redemption_effect_done(const RedemptionContext& context, bool fired) {
  const std::shared_ptr<PointsApp> app = context.app.lock();
  if (!app) return;
  std::optional<RefundLines> lines;
  if (!fired) {
    const std::string name = app->services.helix.settings.read([&](const records::Config& c) {
      const records::AiAction* action = bound_action(c, context.reward_id);
      return action != nullptr ? ai::action_label(*action) : std::string();
    });
    lines =
        RefundLines{i18n::tr("points.not_fired", {{"name", name}, {"who", context.user_name}}),
                    i18n::tr("points.not_fired_unconfirmed", {{"name", name}, {"who", context.user_name}})};
  }
  mark_redemption(*app, context.reward_id, context.redemption_id, fired, std::move(lines));
}

void mark_redemption(PointsApp& app, const std::string& reward_id, const std::string& redemption_id,
                     bool fulfilled, std::optional<RefundLines> lines) {
  const bool started = app.spawn(
      "points-mark",
      [&app, reward_id, redemption_id, fulfilled, lines] {
        const bool accepted = patch_redemption_status(app, reward_id, redemption_id, fulfilled);
        if (lines) {
          if (accepted) {
            log(app, "skip", lines->accepted);
          } else {
            log(app, "error", lines->unconfirmed);
          }
        }
      },
      PointsApp::Work::settling);
  // Refused (the intake has stopped, or no thread): nothing reaches Twitch, and the feed says so.
  if (!started && lines) log(app, "error", lines->unconfirmed);
}

bool patch_redemption_status(PointsApp& app, const std::string& reward_id, const std::string& redemption_id,
                             bool fulfilled) {
  // Without an id the request would name no redemption ("id=") and Twitch would refuse it.
  if (redemption_id.empty()) return false;
  const std::optional<TwitchCredentials> credentials = points_credentials(app.services.helix);
  if (!credentials) return false;
  const std::string path = "/channel_points/custom_rewards/redemptions?broadcaster_id=" +
                           percent_encode(credentials->auth.broadcaster_id) +
                           "&reward_id=" + percent_encode(reward_id) + "&id=" + percent_encode(redemption_id);
  json::Value body = json::Value::object();
  body.set("status", fulfilled ? "FULFILLED" : "CANCELED");
  platform::Clock& clock = app.services.clock;
  const platform::MonotonicTime started = clock.now();
  Fail failure;
  for (std::size_t retry = 0;; ++retry) {
    Result<twitch_auth::HelixAnswer> answer = helix_call_answer(app.services.helix, "PATCH", path, body);
    if (!answer) {
      failure = answer.error();
      break;
    }
    if (answer->status >= 200 && answer->status < 300) return true;
    failure = twitch_auth::helix_refusal(*answer);
    // Twitch asks for another try with 429 (its rate limit) and 5xx (its own trouble); a redemption
    // left unsettled stays in the streamer's queue.
    const bool asked_again = answer->status == 429 || (answer->status >= 500 && answer->status < 600);
    if (!asked_again || retry >= kMarkRetries.size()) break;
    platform::Duration wait = kMarkRetries[retry];
    // Twitch names Ratelimit-Reset on every answer (when its rate bucket refills, up to a minute
    // away): only a rate limit is a reason to wait for it.
    if (answer->status == 429 && answer->reset) {
      const std::int64_t left_ms = *answer->reset * 1000 - clock.unix_ms();
      wait = std::chrono::milliseconds(std::max<std::int64_t>(left_ms, 0));
    }
    const platform::MonotonicTime next_try = clock.now() + wait;
    if (next_try - started > kMarkRetryWindow) break;
    // Once the program ends, only a try that still fits in the end's time for Twitch is waited for.
    if (!app.rest_for_retry(next_try)) break;
  }
  log(app, "error", i18n::tr("points.mark_failed", {{"error", i18n::tr_within(failure)}}));
  return false;
}

}  // namespace zt::points
