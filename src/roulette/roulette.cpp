/*
 * Carries a roulette spin from the draw to the end of its effect and reports it to the page, the
 * window and chat. start_roulette draws among the ready options at once or lets a Twitch poll
 * choose; both ways lead to spin, which sets the cooldown and queues a rule. The queue then calls
 * back into roulette_on_fire and roulette_on_done. The cooldown table is shared under its own
 * lock, and a flag admits one vote at a time. A stop is noticed by comparing the stop count taken
 * at the start with the current one.
 */
#include "roulette/roulette.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ai/key_action_effect.hpp"
#include "ai/key_actions.hpp"
#include "codec/json/writer.hpp"
#include "core/number_text.hpp"
#include "core/unicode_text.hpp"
#include "core/url_text.hpp"
#include "core/utf8.hpp"
#include "roulette/draw.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::roulette {

namespace {

// The modes a spin event may name; presentation_mode turns a mode outside this list into "wheel".
constexpr std::string_view kModes[] = {"wheel", "plinko", "slots", "lotto", "feed", "dice", "race"};
// Counted in Unicode scalar values, not bytes, as roulette_showcase measures with scalar_count.
constexpr std::size_t kShowcaseLimit = 440;

std::string json_text(const json::Value& value) {
  return json::json_value_to_string(value);
}

// The number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are left out, so "Ёж", four bytes long, counts
  // as 2.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cuts before the lead byte of the first scalar too many, so a letter is never split: two scalars
// of "Ёжик" are its first four bytes. The result is a view into `text` and lives no longer than
// it.
std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == count) return text.substr(0, i);
  }
  return text;
}

std::string lower_ascii_and_cyrillic(std::string_view text) {
  // Case-folding of what chat names hold in practice: ASCII and the Russian and Ukrainian alphabets.
  std::string out;
  // Each change keeps the byte length (one byte to one, two to two), so this one reservation is
  // enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 'A' && b <= 'Z') {
      out += static_cast<char>(b + 32);
    } else if ((b == 0xD0) && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x90 && n <= 0x9F) {  // А..П -> а..п
        out += static_cast<char>(0xD0);
        out += static_cast<char>(n + 0x20);
      } else if (n >= 0xA0 && n <= 0xAF) {  // Р..Я -> р..я
        out += static_cast<char>(0xD1);
        out += static_cast<char>(n - 0x20);
      } else if (n >= 0x80 && n <= 0x8F) {  // Ѐ..Џ -> ѐ..џ (Ё, Є, І, Ї among them)
        out += static_cast<char>(0xD1);
        out += static_cast<char>(n + 0x10);
      } else {
        out += static_cast<char>(b);
        out += static_cast<char>(n);
      }
      // Skips the second byte of the pair, which the branches above have already written.
      ++i;
    } else if (b == 0xD2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x90) {
      out += "\xD2\x91";  // Ґ -> ґ
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// `from` must not be empty: find would match at the same place again and again and the loop would
// not end. Inserted text is not searched again within one call.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out += to;
    at = found + from.size();
  }
  out.append(text, at);
  return out;
}

json::Value cooldown_listing(const RouletteCooldowns& cooldowns, platform::MonotonicTime now) {
  json::Value out = json::Value::object();
  for (const auto& [id, seconds] : roulette_cooldown_seconds(cooldowns, now)) out.set(id, seconds);
  return out;
}

// The chance of each ready option, in their order.
std::vector<double> chances(std::span<const records::RouletteOption* const> ready) {
  std::uint64_t total = 0;
  for (const auto* option : ready) total += effective_weight(*option);
  std::vector<double> out;
  out.reserve(ready.size());
  for (const auto* option : ready) {
    // Rounding to a tenth of a percent happens on each option alone, so the sum may miss 100:
    // three equal weights give 33.3 each. With no ready option the loop does not run, so a total
    // of 0 is never divided by.
    out.push_back(
        std::round(static_cast<double>(effective_weight(*option)) * 1000.0 / static_cast<double>(total)) /
        10.0);
  }
  return out;
}

// [{"id", "name", "w"}, ...] written straight to text: a spin over hundreds of options builds it on
// the donation's thread.
template <class Options>
std::string entries_text(const Options& options) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  w.begin_array();
  for (const auto& item : options) {
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // option, steps included, for each entry.
    const records::RouletteOption& option = [&]() -> const records::RouletteOption& {
      if constexpr (std::is_pointer_v<std::decay_t<decltype(item)>>) {
        return *item;
      } else {
        return item;
      }
    }();
    w.begin_object();
    w.key("id");
    w.string(option.id);
    w.key("name");
    // The streamer's names are drawn on the OBS pages: a bell or an override in one is no part of it.
    w.string(without_control_characters(option.name));
    w.key("w");
    w.u64(effective_weight(option));
    w.end_object();
  }
  w.end_array();
  return out;
}

// Whether the option has any step: its own, or its key action's. `actions` are the settings' key
// actions, listed once for a whole pass over the options.
bool has_steps(const records::RouletteOption& option, std::span<const ai::KeyActionRef> actions) {
  // The option's own steps answer the question without a lookup. A key whose action is gone, or
  // gives no rule or no steps, counts as having none, which keeps the option out of the draw.
  if (!option.steps.empty()) return true;
  if (option.key.empty()) return false;
  auto found = ai::find_action_by_qualified_id(actions, option.key);
  if (!found) return false;
  auto rule = ai::action_to_rule(*found->action, "rl");
  return rule && !rule->steps.empty();
}

}  // namespace

// NaN, infinity and anything not above zero become 0 and are then raised to the lower bound. So 0
// gives 4000, 7.5 gives 7500 and 100 gives 40000; the result fits the 32 bits with room for the
// pause that spin adds.
std::uint32_t spin_milliseconds(float spin_s) {
  const double seconds = std::isfinite(spin_s) && spin_s > 0 ? static_cast<double>(spin_s) : 0.0;
  return static_cast<std::uint32_t>(std::clamp(seconds, 4.0, 40.0) * 1000.0);
}

std::string presentation_mode(std::string_view mode) {
  return std::ranges::find(kModes, mode) != std::end(kModes) ? std::string(mode) : std::string("wheel");
}

// The key action's steps come first and the option's own after them. An unknown key adds nothing,
// so the own steps still run.
std::vector<records::Step> roulette_option_steps(const records::RouletteOption& option,
                                                 const records::Config& config) {
  std::vector<records::Step> steps;
  if (!option.key.empty()) {
    const auto actions = ai::all_key_actions(config);
    if (auto found = ai::find_action_by_qualified_id(actions, option.key)) {
      if (auto rule = ai::action_to_rule(*found->action, "rl")) steps = std::move(rule->steps);
    }
  }
  steps.insert(steps.end(), option.steps.begin(), option.steps.end());
  return steps;
}

std::string announcement_text(std::string_view chat_text, std::string_view who, std::string_view name) {
  return replace_all(replace_all(std::string(chat_text), "{who}", who), "{name}", name);
}

json::Value roulette_wheel_titles(std::span<const records::RouletteOption> candidates) {
  json::Value titles = json::Value::array();
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string cut(first_scalars(candidates[i].name, 25));
    std::string lowered = lower_ascii_and_cyrillic(cut);
    std::string title = cut;
    // Names are compared in lower case after the cut, so "Jump" and "jump" clash and the second
    // becomes "jump2". Cutting to 22 leaves room for three digits within the 25. `seen` keeps the
    // name without the number, so a third "Jump" is caught as well and becomes "Jump3".
    if (std::ranges::find(seen, lowered) != seen.end())
      title = std::string(first_scalars(cut, 22)) + std::to_string(i + 1);
    seen.push_back(std::move(lowered));
    json::Value choice = json::Value::object();
    choice.set("title", title);
    titles.push(std::move(choice));
  }
  return titles;
}

json::Value roulette_options_json(std::span<const records::RouletteOption> options) {
  json::Value out = json::Value::array();
  for (const auto& option : options) {
    json::Value entry = json::Value::object();
    entry.set("id", option.id);
    entry.set("name", without_control_characters(option.name));
    entry.set("w", effective_weight(option));
    out.push(std::move(entry));
  }
  return out;
}

std::string showcase_amount_text(double amount) {
  char buffer[64];
  // Amounts within half a hundredth above a whole number are shown without decimals: 100.004 gives
  // "100", while 99.5 gives "99.50".
  if (std::abs(amount - std::trunc(amount)) < 0.005) {
    std::snprintf(buffer, sizeof buffer, "%.0f", amount);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f", amount);
  }
  return buffer;
}

std::optional<std::size_t> poll_winner(const json::Value& poll, std::size_t count) {
  const json::Value* data = poll.find("data");
  if (!data || !data->is_array() || data->as_array().empty()) return std::nullopt;
  const json::Value* choices = data->as_array()[0].find("choices");
  if (!choices || !choices->is_array()) return std::nullopt;
  std::vector<std::int64_t> votes;
  for (const auto& choice : choices->as_array()) {
    const json::Value* v = choice.find("votes");
    std::int64_t n = 0;
    if (v && v->kind() == json::Kind::unsigned_int) {
      // Held to the signed maximum, so that a huge count does not turn negative in the conversion.
      n = static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_unsigned(), INT64_MAX));
    } else if (v && v->kind() == json::Kind::negative_int) {
      n = v->as_negative();
    }
    votes.push_back(n);
  }
  if (votes.empty()) return std::nullopt;
  const std::int64_t most = *std::ranges::max_element(votes);
  // A winner needs at least one vote and must stand alone at the top: {3, 5, 1} gives position 1,
  // while {5, 5, 1} and {0, 0} give none.
  if (most < 1 || std::ranges::count(votes, most) != 1) return std::nullopt;
  const auto at = static_cast<std::size_t>(std::ranges::find(votes, most) - votes.begin());
  // A winner beyond the candidates names none of them.
  if (at >= count) return std::nullopt;
  return at;
}

std::string percent_encode(std::string_view text) {
  // The qualified name is needed: inside this namespace the bare one would find this function and
  // call itself.
  return zt::percent_encode(text);
}

Roulette::Roulette(RouletteServices services)
    : services_(std::move(services)), chat_drops_(services_.clock), tasks_(services_.clock) {}

Roulette::~Roulette() {
  // Jobs on tasks_ and chat_posts_ hold a bare `this`, so both are shut down here, while the
  // members they use still exist.
  tasks_.close();
  chat_posts_.stop();
}

void Roulette::set_page_sink(std::shared_ptr<PageSink> sink) {
  std::lock_guard lock(sink_lock_);
  sink_ = std::move(sink);
}

void Roulette::send_page(const std::string& text) const {
  std::shared_ptr<PageSink> sink;
  {
    std::lock_guard lock(sink_lock_);
    // The sink is copied under the lock and used outside it. The copy keeps it alive if
    // set_page_sink swaps it meanwhile, and a slow send holds nobody up at the lock.
    sink = sink_;
  }
  if (sink) sink->send(text);
}

void Roulette::emit_window(const json::Value& payload) const {
  if (services_.emit_window) services_.emit_window(json_text(payload));
}

void Roulette::log(std::string_view kind, const std::string& text) const {
  if (services_.log) services_.log(kind, text);
}

bool Roulette::roulette_option_ready(const records::RouletteOption& option, bool recently_damaged,
                                     const records::Config& config) const {
  if (!option.enabled) return false;
  {
    std::lock_guard lock(cooldown_lock_);
    auto entry = cooldowns_.find(option.id);
    // A deadline equal to now counts as over, in line with roulette_cooldowns, which drops entries
    // at that same moment.
    if (entry != cooldowns_.end() && services_.clock.now() < entry->second) return false;
  }
  if (option.safe_only && recently_damaged) return false;
  return has_steps(option, ai::all_key_actions(config));
}

// Applies the tests of roulette_option_ready to the whole list, but fetches the key actions and
// the time once. The pointers lead into `config` and keep its order, so they are valid just as
// long as that object and its option list stay unchanged.
std::vector<const records::RouletteOption*> Roulette::ready_list(const records::Config& config,
                                                                 bool damaged) const {
  const auto actions = ai::all_key_actions(config);
  const auto now = services_.clock.now();
  std::vector<const records::RouletteOption*> ready;
  std::lock_guard lock(cooldown_lock_);
  for (const auto& option : config.roulette.options) {
    if (!option.enabled) continue;
    auto entry = cooldowns_.find(option.id);
    if (entry != cooldowns_.end() && now < entry->second) continue;
    if (option.safe_only && damaged) continue;
    if (has_steps(option, actions)) ready.push_back(&option);
  }
  return ready;
}

json::Value Roulette::ready_roulette_options(const records::Config& config) const {
  // Without the recently_damaged service nothing counts as damage, so options marked safe_only
  // stay in the draw.
  const bool damaged = services_.recently_damaged && services_.recently_damaged();
  const auto ready = ready_list(config, damaged);
  const auto percent = chances(ready);
  json::Value out = json::Value::object();
  for (std::size_t i = 0; i < ready.size(); ++i) out.set(ready[i]->id, percent[i]);
  return out;
}

json::Value Roulette::roulette_cooldowns() const {
  const auto now = services_.clock.now();
  std::lock_guard lock(cooldown_lock_);
  // Expired entries are cleared out here even though the method is const, so the listing holds
  // live cooldowns alone. The method takes cooldown_lock_ itself, so a caller must have let go of
  // it first.
  std::erase_if(cooldowns_, [now](const auto& entry) { return entry.second <= now; });
  return cooldown_listing(cooldowns_, now);
}

std::string Roulette::start_roulette(const records::Config& config, const std::string& who,
                                     std::uint32_t pre_delay_ms, bool test) {
  return start(config, who, pre_delay_ms, test, std::nullopt);
}

std::string Roulette::start(const records::Config& config, const std::string& who, std::uint32_t pre_delay_ms,
                            bool test, std::optional<std::uint64_t> stops) {
  // A spin that waited for a vote passes in the count from its first start, so a stop during that
  // wait still ends it. A fresh spin takes the present count.
  const std::uint64_t stops_at_start = stops.value_or(stops_now());
  const bool damaged = services_.recently_damaged && services_.recently_damaged();
  auto ready = ready_list(config, damaged);
  if (ready.empty()) {
    std::string text = i18n::tr("roulette.none_ready");
    log("skip", text);
    return text;
  }
  if (config.roulette.vote && ready.size() >= 2) {
    // exchange tests and sets the flag in one step, so of two spins arriving together one opens
    // the vote. The other waits on its own task and later goes through start again.
    if (vote_running_.exchange(true)) {
      tasks_.spawn("rl-after-vote", [this, who, pre_delay_ms, test, stops_at_start] {
        roulette_after_vote(who, pre_delay_ms, test, stops_at_start);
      });
      std::string text = i18n::tr("roulette.vote_waits");
      log("info", text);
      return text;
    }
    // Between 2 and 5 candidates, and no more than are ready: a setting of 9 with three ready
    // options gives 3.
    const std::size_t wanted =
        std::min<std::size_t>(ready.size(), std::clamp<std::uint32_t>(config.roulette.vote_count, 2, 5));
    std::vector<records::RouletteOption> candidates;
    std::vector<const records::RouletteOption*> remaining = ready;
    while (candidates.size() < wanted && !remaining.empty()) {
      const records::RouletteOption& drawn = *remaining[weighted_draw(remaining)];
      candidates.push_back(drawn);
      // Removed by id, so options sharing an id cannot both stand in the vote; there may then be
      // fewer candidates than wanted. The draw is by weight, so heavier options are more likely to
      // reach the poll.
      std::erase_if(remaining,
                    [&](const records::RouletteOption* o) { return o->id == candidates.back().id; });
    }
    std::string names;
    for (const auto& candidate : candidates) names += (names.empty() ? "" : ", ") + candidate.name;
    // Logged before the vote's thread starts, so that its own lines come after this one.
    std::string text = i18n::tr("roulette.vote_started", {{"names", names}});
    log("info", text);
    // The vote outlives this call, so it gets its own copy of the settings. The candidates are
    // copies for the same reason, while `ready` points into the caller's object.
    records::Config copy = config;
    tasks_.spawn("rl-vote", [this, copy = std::move(copy), candidates, who, pre_delay_ms, test,
                             stops_at_start]() mutable {
      roulette_vote_thread(std::move(copy), std::move(candidates), who, pre_delay_ms, test, stops_at_start);
    });
    // A vote that could not start its thread (the program is ending) must not hold the flag.
    if (tasks_.closing()) vote_running_.store(false);
    return text;
  }
  // The page is shown the whole ready list, because the winner was drawn from it and the wheel has
  // to contain it.
  const records::RouletteOption& winner = *ready[weighted_draw(ready)];
  return spin(config, entries_text(ready), winner, who, pre_delay_ms, test, stops_at_start);
}

std::string Roulette::spin_roulette(const records::Config& config,
                                    std::span<const records::RouletteOption> shown,
                                    const records::RouletteOption& winner, const std::string& who,
                                    std::uint32_t pre_delay_ms, bool test) {
  return spin(config, entries_text(shown), winner, who, pre_delay_ms, test);
}

std::string Roulette::spin(const records::Config& config, const std::string& shown,
                           const records::RouletteOption& winner, const std::string& who,
                           std::uint32_t pre_delay_ms, bool test, std::optional<std::uint64_t> stops) {
  const std::uint64_t stops_at_pick = stops.value_or(stops_now());
  if (winner.cooldown_s > 0) {
    {
      std::lock_guard lock(cooldown_lock_);
      // Set at the pick, not when the effect fires, so that another spin cannot draw the same
      // option while this one waits in the queue. If the effect is lost, roulette_on_done takes
      // the entry out again.
      cooldowns_[winner.id] = services_.clock.now() + std::chrono::seconds(winner.cooldown_s);
    }
    // The extra 200 ms puts the refresh safely past the deadline, so that the page then sees the
    // option as ready. The task changes no cooldown itself; the entry simply expires.
    const auto wait = std::chrono::seconds(winner.cooldown_s) + std::chrono::milliseconds(200);
    tasks_.spawn("rl-cooldown", [this, wait] {
      if (tasks_.wait(wait)) refresh_roulette_page();
    });
  }
  const std::uint32_t spin_ms = spin_milliseconds(config.roulette.spin_s);
  // Put together by hand because `shown` is already JSON text from entries_text and goes in as it
  // is; the mode and the winner's id are escaped.
  std::string spin_event = R"({"ev":"spin","mode":)";
  json::append_escaped(spin_event, presentation_mode(config.roulette.mode));
  spin_event += R"(,"ms":)";
  json::append_u64(spin_event, spin_ms);
  spin_event += R"(,"options":)";
  spin_event += shown;
  spin_event += R"(,"t":"roulette","winner":)";
  json::append_escaped(spin_event, winner.id);
  spin_event += '}';

  records::Rule rule;
  rule.id = "roulette-" + winner.id;
  rule.name = i18n::tr("roulette.rule", {{"name", winner.name}});
  rule.enabled = true;
  rule.block_input = true;
  // The option's cooldown is kept in cooldowns_, so the rule carries none of its own.
  rule.cooldown_s = 0;
  rule.trigger = records::Trigger::donation;
  rule.mode = records::MatchMode::exact;
  rule.amount = 100;
  rule.amount_to = 0;
  rule.reward = {};
  // The effect opens with a pause as long as the spin plus 0.9 s, so the option's steps begin
  // after the wheel has come to rest: a spin of 6 s gives 6900 ms.
  rule.steps.push_back(records::step::Delay{spin_ms + 900});
  for (auto& step : roulette_option_steps(winner, config)) rule.steps.push_back(std::move(step));

  std::string announcement;
  if (config.roulette.chat_announce)
    announcement = announcement_text(config.roulette.chat_text, who, winner.name);

  // The queue may hold the callbacks longer than this object lives, so they carry a weak pointer
  // and do nothing once it is gone. It works only when the object is owned by a shared_ptr.
  std::weak_ptr<Roulette> self = weak_from_this();
  effects::OnFire on_fire = [self, spin_event = std::move(spin_event), id = winner.id, name = winner.name,
                             announcement = std::move(announcement), spin_ms] {
    if (auto roulette = self.lock()) roulette->roulette_on_fire(spin_event, id, name, announcement, spin_ms);
  };
  effects::OnDone on_done = [self, id = winner.id, name = winner.name, stops_at_pick](bool fired) {
    // A spin that Stop everything ended is told as stopped: the queue and the game had no part in it.
    if (auto roulette = self.lock())
      roulette->roulette_on_done(fired, id, name, roulette->stops_now() != stops_at_pick);
  };
  if (pre_delay_ms > 0) {
    queue_effect_later(config, std::move(rule), who, test, pre_delay_ms, stops_at_pick, std::move(on_done),
                       std::move(on_fire));
  } else if (services_.queue_effect) {
    services_.queue_effect(config, std::move(rule), who, test, std::move(on_done), std::move(on_fire));
  } else {
    // With no queue the spin is reported as lost at once, which gives the cooldown back.
    on_done(false);
  }
  std::string text = i18n::tr("roulette.picked", {{"name", without_control_characters(winner.name)}});
  log("fire", text);
  return text;
}

std::uint64_t Roulette::stops_now() const {
  // Without the service the count is a constant 0, so no wait or spin is ever taken for stopped.
  return services_.stop_count ? services_.stop_count() : 0;
}

bool Roulette::wait_unless_stopped(platform::Duration duration, std::uint64_t stops) {
  // In short slices: a stop reaches the effects, not this wait, so it is looked for between them.
  constexpr platform::Duration kSlice = std::chrono::milliseconds(100);
  // The end is fixed up front so that the slices do not add up to a drift: 250 ms is waited as
  // 100, 100 and 50. The stop count is looked at before the end, so a stop during the last slice
  // still counts. The result is also false when tasks_ breaks off the wait, so callers that care
  // about the reason compare the count themselves.
  const platform::MonotonicTime end = services_.clock.now() + duration;
  while (true) {
    if (stops_now() != stops) return false;
    const platform::MonotonicTime now = services_.clock.now();
    if (now >= end) return true;
    if (!tasks_.wait_until(std::min(end, now + kSlice))) return false;
  }
}

void Roulette::queue_effect_later(const records::Config& config, records::Rule rule, std::string who,
                                  bool test, std::uint32_t pre_delay_ms, std::uint64_t stops,
                                  effects::OnDone on_done, effects::OnFire on_fire) {
  // The settings are captured by copy, since the caller's reference may be gone when the delay
  // ends. `mutable` lets the body move the captured rule and callbacks on into the queue.
  tasks_.spawn("rl-pre-delay", [this, config, rule = std::move(rule), who = std::move(who), test,
                                pre_delay_ms, stops, on_done, on_fire]() mutable {
    // The program is ending, or the streamer stopped everything while the spin waited: the job is
    // lost like any other, and told so.
    if (!wait_unless_stopped(std::chrono::milliseconds(pre_delay_ms), stops) || !services_.queue_effect)
      return on_done(false);
    services_.queue_effect(config, std::move(rule), std::move(who), test, std::move(on_done),
                           std::move(on_fire));
  });
}

void Roulette::roulette_on_fire(const std::string& spin_event, const std::string& id, const std::string& name,
                                const std::string& announcement, std::uint32_t spin_ms) {
  // The page gets the spin first and the refreshed option list last, so the list that follows
  // already shows the winner's cooldown.
  send_page(spin_event);
  json::Value event = json::Value::object();
  event.set("cooldowns", roulette_cooldowns());
  event.set("ev", "spin");
  event.set("ms", spin_ms);
  event.set("name", name);
  event.set("winner", id);
  emit_window(event);
  refresh_roulette_page();
  if (!trim_unicode_white_space(announcement).empty()) {
    tasks_.spawn("rl-announce", [this, announcement, spin_ms] {
      // Already on a thread of its own: the announcement of a spin someone paid for is never dropped.
      if (tasks_.wait(std::chrono::milliseconds(spin_ms))) post_roulette_chat(announcement);
    });
  }
}

void Roulette::roulette_on_done(bool fired, const std::string& id, const std::string& name, bool stopped) {
  if (!fired) {
    {
      std::lock_guard lock(cooldown_lock_);
      // An effect that did not run costs no cooldown, so the option can be drawn again at once.
      // The lock ends with this block because roulette_cooldowns below takes it again.
      cooldowns_.erase(id);
    }
    if (stopped) {
      log("info", i18n::tr("roulette.stopped", {{"name", name}}));
    } else {
      log("error", i18n::tr("roulette.lost", {{"name", name}}));
    }
    refresh_roulette_page();
  }
  json::Value event = json::Value::object();
  event.set("cooldowns", roulette_cooldowns());
  event.set("ev", "done");
  emit_window(event);
}

std::string Roulette::roulette_options_event(const records::Config& config) const {
  const bool damaged = services_.recently_damaged && services_.recently_damaged();
  const auto& options = config.roulette.options;
  const auto ready = ready_list(config, damaged);
  const auto percent = chances(ready);
  // The chance of each option by its place in the settings; none when it is not ready.
  std::vector<std::optional<double>> chance_of(options.size());
  for (std::size_t i = 0; i < ready.size(); ++i)
    chance_of[static_cast<std::size_t>(ready[i] - options.data())] = percent[i];
  RouletteCooldowns live;
  const auto now = services_.clock.now();
  {
    std::lock_guard lock(cooldown_lock_);
    std::erase_if(cooldowns_, [now](const auto& entry) { return entry.second <= now; });
    // Copied under the lock so that the JSON is written without holding it.
    live = cooldowns_;
  }
  const auto left = roulette_cooldown_seconds(live, now);
  const auto actions = ai::all_key_actions(config);

  std::string out;
  json::Writer w(out, json::Form::compact);
  w.begin_object();
  w.key("amount");
  // JSON has no way to write infinity or NaN, so such an amount goes out as null.
  if (std::isfinite(config.roulette.amount)) {
    w.f64(config.roulette.amount);
  } else {
    w.null();
  }
  w.key("enabled");
  w.boolean(config.roulette.enabled);
  w.key("ev");
  w.string("options");
  w.key("options");
  w.begin_array();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& option = options[i];
    // Options that are cooling down or held back after damage stay in the list, with "pct" null.
    // Those switched off or without steps are left out altogether.
    if (!option.enabled || !has_steps(option, actions)) continue;
    w.begin_object();
    w.key("cd");
    // Null means no cooldown is running. Expired entries were removed above with the same `now`,
    // so a listed one has at least 1 second left.
    auto cd = std::ranges::find(left, option.id, &std::pair<std::string, std::uint64_t>::first);
    if (cd != left.end()) {
      w.u64(cd->second);
    } else {
      w.null();
    }
    w.key("id");
    w.string(option.id);
    w.key("name");
    w.string(without_control_characters(option.name));
    w.key("pct");
    if (chance_of[i]) {
      w.f64(*chance_of[i]);
    } else {
      w.null();
    }
    w.key("w");
    w.u64(effective_weight(option));
    w.end_object();
  }
  w.end_array();
  w.key("t");
  w.string("roulette");
  w.end_object();
  return out;
}

void Roulette::refresh_roulette_page() {
  if (!services_.snapshot) return;
  // Builds the list from the current settings rather than those a spin started with, so changes
  // made during the spin show up.
  send_page(roulette_options_event(services_.snapshot()));
}

void Roulette::hide_roulette_page() {
  json::Value event = json::Value::object();
  event.set("ev", "hide");
  event.set("t", "roulette");
  send_page(json_text(event));
}

void Roulette::apply_settings(const records::Config& config) {
  // Uses the settings handed in, not the snapshot service, so the page shows what this call is
  // applying.
  send_page(roulette_options_event(config));
}

std::string Roulette::roulette_test() {
  if (!services_.snapshot) return i18n::tr("roulette.none_ready");
  // Follows the normal path, vote and cooldowns included, with a lead of 3 seconds and the test
  // mark set.
  return start_roulette(services_.snapshot(), i18n::tr("donations.test_who"), 3000, true);
}

json::Value Roulette::roulette_state() {
  // With no snapshot service, default settings stand in, so the window still gets a complete
  // answer.
  const records::Config config = services_.snapshot ? services_.snapshot() : records::Config{};
  std::string url;
  {
    std::lock_guard lock(sink_lock_);
    if (sink_) url = sink_->url();
  }
  json::Value state = json::Value::object();
  // No effect needs administrator rights on Linux.
  state.set("admin", true);
  state.set("chances", ready_roulette_options(config));
  state.set("cooldowns", roulette_cooldowns());
  state.set("fight", services_.recently_damaged && services_.recently_damaged());
  state.set("url", url);
  const auto& scopes = config.twitch_auth.scopes;
  state.set("vote_ok", std::ranges::find(scopes, "channel:manage:polls") != scopes.end());
  return state;
}

void Roulette::roulette_reset_cooldowns() {
  {
    std::lock_guard lock(cooldown_lock_);
    // Refresh tasks of earlier spins keep running after this; they just send the page its list
    // once more.
    cooldowns_.clear();
  }
  json::Value event = json::Value::object();
  event.set("cooldowns", json::Value::object());
  event.set("ev", "done");
  emit_window(event);
  refresh_roulette_page();
}

// --- the vote ---

void Roulette::roulette_vote_thread(records::Config config, std::vector<records::RouletteOption> candidates,
                                    std::string who, std::uint32_t pre_delay_ms, bool test,
                                    std::uint64_t stops) {
  // Clears the flag on every way out, an exception included; otherwise later spins would wait for
  // this vote without end. It is cleared after the spin has set its winner's cooldown, so a
  // waiting spin already sees that option as cooling.
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag.store(false); }
  } clear{vote_running_};
  (void)run_roulette_vote(config, std::move(candidates), who, pre_delay_ms, test, stops);
}

std::string Roulette::run_roulette_vote(const records::Config& config,
                                        std::vector<records::RouletteOption> candidates,
                                        const std::string& who, std::uint32_t pre_delay_ms, bool test,
                                        std::uint64_t stops) {
  // The length is held to 15 to 60 seconds; the page is told it in milliseconds, the poll in
  // seconds.
  const std::uint32_t vote_s = std::clamp<std::uint32_t>(config.roulette.vote_s, 15, 60);
  json::Value vote = json::Value::object();
  vote.set("ev", "vote");
  vote.set("ms", static_cast<std::uint64_t>(vote_s) * 1000);
  vote.set("options", roulette_options_json(candidates));
  vote.set("t", "roulette");
  send_page(json_text(vote));

  // The poll's result: a winner's position, no winner (a tie, no votes), or the reason it failed.
  struct Outcome {
    std::optional<std::size_t> winner;
    std::optional<std::string> failure;
  };
  auto failed = [](std::string why) { return Outcome{std::nullopt, std::move(why)}; };
  auto run_poll = [&]() -> Outcome {
    const records::Auth auth = services_.twitch_access ? services_.twitch_access().auth : records::Auth{};
    // Checked before the request, so a missing sign-in or right gives its own message and leads
    // straight to the weighted draw.
    if (auth.access.empty() || std::ranges::find(auth.scopes, "channel:manage:polls") == auth.scopes.end()) {
      return failed(i18n::tr("roulette.vote_no_scope"));
    }
    json::Value body = json::Value::object();
    body.set("broadcaster_id", auth.broadcaster_id);
    body.set("choices", roulette_wheel_titles(candidates));
    body.set("duration", vote_s);
    body.set("title", std::string(first_scalars(i18n::tr("roulette.vote_title"), 60)));
    auto created = roulette_helix_request("POST", "/polls", body);
    if (!created) return failed(i18n::tr(created.error()));
    const json::Value* data = created->find("data");
    const json::Value* first =
        data && data->is_array() && !data->as_array().empty() ? &data->as_array()[0] : nullptr;
    const json::Value* id = first && first->is_object() ? first->find("id") : nullptr;
    if (!id || !id->is_string()) return failed(i18n::tr("roulette.vote_failed_plain"));
    // Stopped while chat votes: the poll the spin started ends with it, so that chat does not go on
    // voting for a roulette that will not turn.
    const auto end_poll = [&] {
      // wait_unless_stopped also fails when the program is ending; in that case the count is
      // unchanged and the poll is left to run out by itself.
      if (stops_now() == stops) return;
      json::Value end = json::Value::object();
      end.set("broadcaster_id", auth.broadcaster_id);
      end.set("id", id->as_string());
      end.set("status", "TERMINATED");
      if (auto ended = roulette_helix_request("PATCH", "/polls", end); !ended)
        log("error", i18n::tr("roulette.vote_failed", {{"why", i18n::tr(ended.error())}}));
    };
    // Two seconds more than the vote itself, so that the first read usually finds the poll
    // finished.
    if (!wait_unless_stopped(std::chrono::seconds(vote_s + 2), stops)) {
      end_poll();
      return failed(i18n::tr("roulette.vote_failed_plain"));
    }
    const std::string path = "/polls?broadcaster_id=" + percent_encode(auth.broadcaster_id) +
                             "&id=" + percent_encode(id->as_string());
    // Up to five reads with 2 seconds between them, so a poll that stays ACTIVE holds the spin for
    // about 8 seconds more before the vote counts as failed.
    for (int read = 1;; ++read) {
      auto poll = roulette_helix_request("GET", path, std::nullopt);
      if (!poll) return failed(i18n::tr(poll.error()));
      const json::Value* poll_data = poll->find("data");
      const json::Value* status = poll_data && poll_data->is_array() && !poll_data->as_array().empty()
                                      ? poll_data->as_array()[0].find("status")
                                      : nullptr;
      // A reply without a readable status is treated as finished too; poll_winner then finds a
      // winner in it or none.
      if (!status || !status->is_string() || status->as_string() != "ACTIVE") {
        return Outcome{poll_winner(*poll, candidates.size()), std::nullopt};
      }
      if (read == 5) return failed(i18n::tr("roulette.vote_failed_plain"));
      if (!wait_unless_stopped(std::chrono::seconds(2), stops)) {
        end_poll();
        return failed(i18n::tr("roulette.vote_failed_plain"));
      }
    }
  };
  const Outcome outcome = run_poll();
  if (stops_now() != stops) {
    // Stopped while chat voted: the spin is lost as a stopped effect would be, whoever was winning.
    const auto& lost = candidates[outcome.winner.value_or(0)];
    roulette_on_done(false, lost.id, lost.name, true);
    return i18n::tr("roulette.stopped", {{"name", without_control_characters(lost.name)}});
  }
  std::size_t pick = 0;
  // A failed poll and a tie differ only in what is logged: both fall back to a weighted draw among
  // the same candidates, so the spin still takes place.
  if (outcome.failure) {
    log("error", i18n::tr("roulette.vote_failed", {{"why", *outcome.failure}}));
    pick = weighted_draw(candidates);
  } else if (!outcome.winner) {
    log("info", i18n::tr("roulette.vote_tie"));
    pick = weighted_draw(candidates);
  } else {
    pick = *outcome.winner;
  }
  // The wheel shows the candidates alone, and the first stop count goes along, so a stop during
  // the vote or after it counts against this spin.
  return spin(config, entries_text(candidates), candidates[pick], who, pre_delay_ms, test, stops);
}

void Roulette::roulette_after_vote(std::string who, std::uint32_t pre_delay_ms, bool test,
                                   std::uint64_t stops) {
  // A stop ends the spins waiting here as it ends the vote before them: none may start its own poll
  // or block the streamer's input after it.
  while (vote_running_.load()) {
    if (!wait_unless_stopped(std::chrono::milliseconds(500), stops)) {
      // A wait that broke off because the program is ending is left without a message; one ended
      // by a stop is told as stopped.
      if (!tasks_.closing()) lose_waiting_spin(who);
      return;
    }
  }
  if (stops_now() != stops) return lose_waiting_spin(who);
  // The settings are read afresh, so what is ready or switched on is judged as of now, after the
  // vote before it has used up an option.
  if (services_.snapshot) (void)start(services_.snapshot(), who, pre_delay_ms, test, stops);
}

void Roulette::lose_waiting_spin(const std::string& who) {
  // No option was drawn yet: the line names whose roulette it was. Only a stop ends a waiting spin.
  log("info",
      i18n::tr("roulette.stopped",
               {{"name", i18n::tr("roulette.waiting_spin", {{"who", without_control_characters(who)}})}}));
  // No cooldown was set for this spin, so there is none to give back; the window is just told that
  // it is over.
  json::Value event = json::Value::object();
  event.set("cooldowns", roulette_cooldowns());
  event.set("ev", "done");
  emit_window(event);
}

Result<json::Value> Roulette::roulette_helix_request(std::string_view method, std::string_view path,
                                                     const std::optional<json::Value>& body) {
  if (!services_.helix || !services_.twitch_access)
    return fail("twitch.offline", {{"error", "no Twitch client"}});
  TwitchAccess access = services_.twitch_access();
  // The request may renew the sign-in inside `access.auth`, so the earlier state is kept for
  // comparison. The new one is stored even when the request itself failed, or the renewed tokens
  // would be lost.
  const records::Auth before = access.auth;
  auto answer = services_.helix(access.client_id, access.auth, method, path, body);
  save_auth_if_changed(before, access.auth);
  return answer;
}

void Roulette::save_auth_if_changed(const records::Auth& before, const records::Auth& after) {
  if (before == after || !services_.store_auth) return;
  // The refresh token from before the call goes along with the new sign-in, so the store is told
  // which one was replaced.
  services_.store_auth(before.refresh, after);
}

// --- chat ---

bool Roulette::roulette_showcase(std::string_view text) {
  if (!services_.snapshot) return false;
  const records::Config config = services_.snapshot();
  const std::string command(trim_unicode_white_space(config.roulette.chat_command));
  // An empty command is refused first, because each message starts with the empty text and would
  // count as a call.
  if (command.empty() || !config.roulette.enabled) return false;
  const std::string message = lower_ascii_and_cyrillic(trim_unicode_white_space(text));
  // Both sides are lowered and just the beginning is compared, so capitals and words after the
  // command make no difference.
  if (!message.starts_with(lower_ascii_and_cyrillic(command))) return false;
  {
    std::lock_guard lock(chat_command_lock_);
    const auto now = services_.clock.now();
    // The time is cut to whole seconds, so with a cooldown of 30 a call after 29.9 s counts as 29
    // and stays unanswered. It still returns true, since the message was the command.
    if (last_showcase_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_showcase_).count() <
                              static_cast<std::int64_t>(config.roulette.chat_command_cooldown_s)) {
      return true;
    }
    last_showcase_ = now;
  }
  const bool damaged = services_.recently_damaged && services_.recently_damaged();
  const auto ready = ready_list(config, damaged);
  const auto percent = chances(ready);
  const auto total = std::ranges::count_if(config.roulette.options, [](const auto& o) { return o.enabled; });
  std::string answer =
      i18n::tr("roulette.showcase", {{"amount", showcase_amount_text(config.roulette.amount)},
                                     {"ready", static_cast<std::uint64_t>(ready.size())},
                                     {"total", static_cast<std::uint64_t>(total)}});
  std::vector<std::size_t> order(ready.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indexes are sorted, not the options, so that names and percentages stay paired. The stable
  // sort keeps options of equal chance in the order of the settings.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return percent[a] > percent[b]; });
  std::size_t length = scalar_count(answer);
  for (std::size_t i : order) {
    std::string chance = shortest_double_text(percent[i]);
    if (chance.ends_with(".0")) chance.resize(chance.size() - 2);
    const std::string piece = " " + ready[i]->name + " " + chance + "%;";
    const std::size_t piece_length = scalar_count(piece);
    // Stops at the first piece that does not fit, without trying shorter ones behind it. The
    // ellipsis comes on top of the limit, so the text may reach 442 scalars. Since the list is
    // sorted, the least likely options are the ones cut.
    if (length + piece_length > kShowcaseLimit) {
      answer += " …";
      break;
    }
    answer += piece;
    length += piece_length;
  }
  while (answer.ends_with(';')) answer.pop_back();
  spawn_chat_message(std::move(answer));
  return true;
}

void Roulette::spawn_chat_message(std::string text) {
  const ThreadPool::Posted posted =
      chat_posts_.post([this, text = std::move(text)] { post_roulette_chat(text); });
  // A full pool drops the message and only counts it, so that a flood of commands does not become
  // a flood of log lines. A missing thread is logged each time with its reason, and other refusals
  // pass without a line.
  if (posted.refusal == ThreadPool::Refusal::full) {
    chat_drops_.dropped("roulette-chat", [this](std::uint64_t count) {
      log("skip", i18n::tr("roulette.chat_dropped", {{"count", count}}));
    });
  } else if (posted.refusal == ThreadPool::Refusal::no_thread) {
    log("error", i18n::tr("roulette.chat_failed", {{"why", posted.detail}}));
  }
}

void Roulette::post_roulette_chat(const std::string& text) {
  if (!services_.twitch_access || !services_.send_chat) return;
  TwitchAccess access = services_.twitch_access();
  // Without a sign-in there is nobody to post as, so the text is dropped without a log line.
  if (access.auth.access.empty()) return;
  const records::Auth before = access.auth;
  // Names in it come from viewers and donors: a bell or an override would reach the whole chat.
  auto sent = services_.send_chat(access.client_id, access.auth, without_control_characters(text));
  // Two outcomes are kept apart: an error means that the request failed, while a plain false means
  // that the message was not allowed.
  if (!sent) {
    log("error", i18n::tr("roulette.chat_failed", {{"why", i18n::tr(sent.error())}}));
  } else if (!*sent) {
    log("skip", i18n::tr("roulette.chat_no_right"));
  }
  save_auth_if_changed(before, access.auth);
}

}  // namespace zt::roulette
