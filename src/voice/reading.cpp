/*
 * Decides which chat messages and donations are read aloud and with what words. `voice_steps` runs
 * for a message: it handles reward learning and control words, finds the first command that fits
 * and hands a self-contained task to a worker. There `read_aloud_task` checks the audience and the
 * cooldown, filters the text and queues the phrase with a check that is asked later, before it is
 * spoken. Donations skip the audience and cooldown but share the text filter. The workers share
 * the cooldown map under its mutex, and the services must outlive both the tasks and the queued
 * checks.
 */
#include "voice/reading.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {

namespace {

// The text's words, split at Unicode white space, empty pieces dropped.
std::vector<std::string_view> words_of(std::string_view text) {
  // The pieces are views into `text`, so the caller must keep it alive. `start` is npos between
  // words, which is how runs of blanks yield no empty pieces.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t here = at;
    const char32_t c = next_scalar(text, at);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Without a known prefix, a word needs both a dot and a slash: "a.b/c" is a link, while "1.5" and
// "and/or" are not.
bool is_link(std::string_view word) {
  const std::string lower = to_lower_full(word);
  return lower.starts_with("http") || lower.starts_with("www.") ||
         (lower.find('.') != std::string::npos && lower.find('/') != std::string::npos);
}

// Every run of more than three equal scalars cut to three.
std::string cut_runs(std::string_view word) {
  std::string out;
  std::size_t at = 0;
  char32_t previous = 0;
  int run = 0;
  while (at < word.size()) {
    const std::size_t start = at;
    const char32_t c = next_scalar(word, at);
    // `run > 0` keeps the first scalar from being compared with the initial `previous`. For
    // "aaaaa" the run counts 1 to 5 and only the first three are copied, giving "aaa".
    run = (run > 0 && c == previous) ? run + 1 : 1;
    previous = c;
    if (run <= 3) out.append(word.substr(start, at - start));
  }
  return out;
}

// The first `limit` scalars.
std::string_view first_scalars(std::string_view text, std::size_t limit) {
  // Counting whole scalars rather than bytes means the cut never falls inside a multi-byte
  // character.
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) (void)next_scalar(text, at);
  return text.substr(0, at);
}

// A reading left unread, by a full pool or a full voice queue alike: told once per window with the
// count of both.
void reading_dropped(ReadingServices& services) {
  // The closure may be called later with the window's total, so it refers to the controls and
  // takes the count as an argument.
  auto write = [&controls = services.controls](std::uint64_t count) {
    controls.queue.log("skip", i18n::tr("voice.dropped", {{"count", count}}));
  };
  if (services.drops) {
    services.drops->dropped("voice-reading", std::move(write));
  } else {
    write(1);
  }
}

}  // namespace

ReadingThreads::ReadingThreads(std::size_t workers, std::size_t queued)
    : pool_("voice-reading", workers, queued) {}

ReadingThreads::~ReadingThreads() {
  stop();
}

// Returns an error text, or nothing both when the body was accepted and when the pool is shutting
// down, so a late message logs no error. `full` separates a busy pool, which callers tally, from a
// thread that could not start.
std::optional<std::string> ReadingThreads::start(std::function<void()> body, bool* full) {
  if (full) *full = false;
  if (stopping_->load()) return std::nullopt;
  ThreadPool::Posted posted = pool_.post(std::move(body));
  switch (posted.refusal) {
    case ThreadPool::Refusal::none:
    case ThreadPool::Refusal::closed: return std::nullopt;
    case ThreadPool::Refusal::full:
      if (full) *full = true;
      return i18n::tr("voice.too_many");
    case ThreadPool::Refusal::no_thread: return std::move(posted.detail);
  }
  return std::nullopt;
}

void ReadingThreads::stop() {
  // The flag goes up before the pool stops, so a start arriving meanwhile gives up quietly.
  stopping_->store(true);
  pool_.stop();
}

// An entry dated after `now` counts as age zero instead of negative. Ages are cut to whole
// seconds: with a limit of 30, an entry 29.9 seconds old stays and one of 30 goes. A limit of 0
// removes everything.
void expire_entries_older_than(std::map<std::string, platform::MonotonicTime, std::less<>>& entries,
                               platform::MonotonicTime now, std::uint64_t seconds) {
  std::erase_if(entries, [&](const auto& entry) {
    const auto age = entry.second > now ? platform::Duration::zero() : now - entry.second;
    return std::chrono::duration_cast<std::chrono::seconds>(age).count() >=
           static_cast<std::int64_t>(seconds);
  });
}

std::optional<std::string> prepare_tts_text(const records::Config& settings, std::string_view outside) {
  // First: a bell or an override between its letters must not let a banned word through.
  const std::string clean = without_control_characters(outside);
  const std::string_view text = clean;
  // Both sides are lower-cased and the banned word is searched for anywhere, so it also matches
  // inside a longer word. Blank entries are passed over, because an empty string is found in every
  // text.
  const std::string lower = to_lower_full(text);
  for (const std::string& banned : settings.tts.banned_words) {
    const std::string_view word = trim_unicode_white_space(banned);
    if (!word.empty() && lower.find(to_lower_full(word)) != std::string::npos) return std::nullopt;
  }
  // Words are joined by single blanks, so a dropped link leaves no gap.
  std::string joined;
  for (std::string_view word : words_of(text)) {
    if (settings.tts.skip_links && is_link(word)) continue;
    if (!joined.empty()) joined += ' ';
    joined += cut_runs(word);
  }
  // A limit set below 10 is raised to 10.
  const std::size_t limit = std::max<std::size_t>(settings.tts.max_chars, 10);
  // The cut can end on a joining blank: with a limit of 10, "123456789 abc" becomes "123456789 "
  // and is trimmed again.
  const std::string_view result = trim_unicode_white_space(first_scalars(joined, limit));
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

std::function<bool()> tts_hold_until(ReadingServices& services, const chat::ChatMessage& message,
                                     platform::MonotonicTime received, std::uint32_t river_wait_ms) {
  // Counted from the arrival of the message, not from now, so time spent waiting for a worker is
  // part of the hold. The configured wait is capped at `kMostRiverWait`.
  const auto hold = received + std::min(std::chrono::milliseconds(river_wait_ms), kMostRiverWait);
  // The check runs after the message may be gone, so its fields are copied; `services` is only
  // referred to. With no `river_allows` set, the phrase passes.
  return [&services, id = message.id, user_id = message.user_id, name = message.name, received, hold] {
    if (!services.river_allows || services.river_allows(id, user_id, received, hold)) return true;
    services.controls.queue.log("skip", i18n::tr("voice.river_removed", {{"name", name}}));
    return false;
  };
}

void read_aloud_task(ReadingServices& services, const ReadingTask& task) {
  // A failed lookup is logged and the text stays unread; a plain "no" is silent.
  auto allowed = chat::who_allows(services.audience, task.settings, task.who, task.message);
  if (!allowed) {
    services.controls.queue.log("error", i18n::tr("voice.follow_failed", {{"error", allowed.error()}}));
    return;
  }
  if (!*allowed) return;
  if (task.cooldown_s > 0 && !task.message.broadcaster) {
    // The command is part of the key, so a viewer waiting on one command can still use another.
    const std::string key = task.command_id + ":" + task.message.user_id;
    const platform::MonotonicTime now = services.audience.clock.now();
    // The lock covers both the look-up and the new entry, so two messages of one viewer on
    // different workers cannot both get through.
    std::lock_guard lock(services.cooldowns.mutex);
    auto& last = services.cooldowns.last;
    // With a cooldown of 30, a message after 29.9 seconds counts as 29 and is dropped. The stored
    // time is left alone, so repeated tries do not prolong the wait.
    if (auto found = last.find(key);
        found != last.end() && std::chrono::duration_cast<std::chrono::seconds>(now - found->second).count() <
                                   static_cast<std::int64_t>(task.cooldown_s)) {
      return;
    }
    if (last.size() > kCooldownKeysBeforePruning) {
      // The map mixes the keys of all commands, so only entries older than the longest cooldown
      // are surely no longer needed.
      std::uint32_t longest = 0;
      for (const records::TtsCommand& command : task.settings.tts.commands)
        longest = std::max(longest, command.cooldown_s);
      expire_entries_older_than(last, now, longest);
    }
    // Recorded before the text is filtered, so a message that the filter rejects still uses up the
    // cooldown.
    last.insert_or_assign(key, now);
  }
  std::optional<std::string> prepared = prepare_tts_text(task.settings, task.text);
  if (!prepared) {
    services.controls.queue.log("skip", i18n::tr("voice.filtered", {{"name", task.message.name}}));
    return;
  }
  // The name is optional in the spoken phrase only; the feed line below carries it either way.
  std::string spoken = task.settings.tts.say_name
                           ? i18n::tr("voice.says", {{"name", task.message.name}, {"text", *prepared}})
                           : *prepared;
  std::string speaker = task.speaker.empty() ? task.settings.tts.speaker : task.speaker;
  std::function<bool()> river =
      tts_hold_until(services, task.message, task.received, task.settings.tts.river_wait_ms);
  // A raid against a full voice queue is one tally with the readings the pool had no room for: one
  // line per window, not one per message pushing the donations out of the feed.
  tts_enqueue(services.controls.queue, task.settings, std::move(spoken), std::move(speaker),
              task.message.name + ": " + *prepared, std::move(river),
              [&services] { reading_dropped(services); });
}

void voice_steps(ReadingServices& services, const chat::ChatMessage& message,
                 platform::MonotonicTime received) {
  // Comes before the enabled check, so a reward can be linked while the voice is off, and before
  // the snapshot, so the same message can already trigger the command it taught.
  voice_learn_reward(services.controls, message.reward_id, message.name);
  records::Config settings = services.controls.config.snapshot();
  if (!settings.tts.enabled) return;
  if (std::ranges::any_of(settings.tts.blocked_users, [&](const std::string& user) {
        return chat::equal_ascii_case(user, message.login);
      })) {
    return;
  }
  const ChatAuthor author{message.name, message.broadcaster, message.moderator};
  // Must precede the mute check, or the word that turns the voice on would be ignored while it is
  // muted.
  if (voice_chat_control(services.controls, settings, author, message.text)) return;
  if (settings.tts.muted) return;

  for (const records::TtsCommand& command : settings.tts.commands) {
    if (!command.enabled) continue;
    std::optional<std::string> text;
    // A command with a reward ignores its trigger, and a message with a reward never reaches the
    // trigger commands.
    if (!command.reward.empty()) {
      if (message.reward_id == command.reward) text = message.text;
    } else if (message.reward_id.empty()) {
      const std::string_view trigger = trim_unicode_white_space(command.trigger);
      // With a blank trigger the command takes ordinary chat, except messages that begin with "!".
      if (!trigger.empty()) {
        const std::string_view word = first_word(message.text);
        // The first word must start the message: a blank in front is no command.
        if (!message.text.starts_with(word) || !chat::equal_ascii_case(word, trigger)) continue;
        const std::string_view rest =
            trim_unicode_white_space(std::string_view(message.text).substr(word.size()));
        // A bare "!tts" leaves `text` unset, so the search goes on to the next command.
        if (!rest.empty()) text = std::string(rest);
      } else if (!message.text.starts_with("!")) {
        text = message.text;
      }
    }
    if (!text) continue;
    // The fields are evaluated left to right, so `command` is read after the settings have moved.
    // That works because a moved vector hands over its storage and its elements stay in place. The
    // loop must not continue after this, hence the return at its end.
    ReadingTask task{message,     std::move(settings), command.id,       command.speaker,
                     command.who, command.cooldown_s,  std::move(*text), received};
    const std::string name = message.name;
    auto run = [&services, task = std::move(task)] { read_aloud_task(services, task); };
    if (services.spawn) {
      services.spawn(std::move(run));
    } else {
      bool full = false;
      std::optional<std::string> error = services.threads->start(std::move(run), &full);
      // A full pool joins the shared tally of dropped readings; any other error gets its own line
      // with the viewer's name.
      if (error && full) {
        reading_dropped(services);
      } else if (error) {
        services.controls.queue.log("error",
                                    i18n::tr("voice.no_thread", {{"name", name}, {"error", *error}}));
      }
    }
    return;
  }
}

void speak_donation(VoiceControls& controls, const records::Config& settings, const std::string& name,
                    double amount, const std::string& text) {
  if (!settings.tts.enabled || settings.tts.muted) return;
  // A minimum of 0 or less turns donation reading off instead of letting every amount through.
  // With a minimum of 100, 99.99 is silent and 100 is read.
  if (settings.tts.donation_min <= 0 || amount < settings.tts.donation_min) return;
  if (trim_unicode_white_space(text).empty()) return;
  std::optional<std::string> prepared = prepare_tts_text(settings, text);
  if (!prepared) return;
  const std::string who = name.empty() ? i18n::tr("common.anonymous") : name;
  // The null argument means no check is asked before speaking, since a donation is not a chat
  // message that could be withdrawn.
  tts_enqueue(controls.queue, settings, i18n::tr("voice.donated", {{"name", who}, {"text", *prepared}}),
              settings.tts.speaker, i18n::tr("voice.donation_log", {{"name", who}, {"text", *prepared}}),
              nullptr);
}

}  // namespace zt::voice
