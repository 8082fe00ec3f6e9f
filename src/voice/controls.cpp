/*
 * Carries out the voice controls on top of the settings store, the speech queue and the armed
 * reward. A chat message's first word is compared with the three control words, and a match goes
 * on to the same mute function that the panel uses or to a skip of the current phrase. Setting
 * changes follow one path: change the store, and only if it returns a copy, save and publish that
 * copy outside the store's lock, then log.
 */
#include "voice/controls.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "shared/config/snapshots.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {

namespace {

// `next` is left behind the character read. Broken UTF-8 gives a negative `c`, which counts as not
// white, and the position still moves on, so the callers' loops end.
bool is_white_at(std::string_view text, std::int32_t at, std::int32_t& next) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c = 0;
  next = at;
  U8_NEXT(bytes, next, static_cast<std::int32_t>(text.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

// One forward pass finds both ends, since UTF-8 is awkward to read backwards: `content_end` moves
// only past non-white characters. For " !on " the start is 1 and `content_end` stops at 4, which
// gives "!on".
std::string_view trim_white(std::string_view text) {
  std::int32_t start = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t next = 0;
  while (start < size && is_white_at(text, start, next)) start = next;
  std::int32_t end = start;
  std::int32_t content_end = start;
  while (end < size) {
    const bool white = is_white_at(text, end, next);
    end = next;
    if (!white) content_end = end;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(content_end - start));
}

// Only A to Z are folded; other bytes, such as Cyrillic letters, must be identical.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view first_word(std::string_view text) {
  // ICU's macro works with 32-bit offsets, so longer text is cut before its size is narrowed.
  text = text.substr(0, std::min<std::size_t>(text.size(), INT32_MAX));
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  std::int32_t next = 0;
  while (at < size && is_white_at(text, at, next)) at = next;
  std::int32_t end = at;
  while (end < size && !is_white_at(text, end, next)) end = next;
  return text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
}

void apply_voice_mute(VoiceControls& voice, bool muted, const std::string& by) {
  // Returning false tells the store that nothing changed, so no copy comes back and a repeated
  // mute neither clears, saves nor logs.
  std::optional<config::PendingSave> copy = voice.config.change([&](records::Config& c) {
    if (c.tts.muted == muted) return false;
    c.tts.muted = muted;
    return true;
  });
  if (!copy) return;
  // The flag is already set here, so a message that takes its settings from now on stops at the
  // mute check.
  if (muted) tts_queue_clear(voice.queue);
  if (voice.save_and_publish_config) voice.save_and_publish_config(*copy);
  voice.queue.log("info", i18n::tr(muted ? "voice.muted" : "voice.unmuted", {{"by", by}}));
}

void set_voice_muted_by_panel(VoiceControls& voice, bool muted) {
  apply_voice_mute(voice, muted, i18n::tr("control.by_panel"));
}

void tts_test_phrase(VoiceControls& voice, std::string text, std::string speaker) {
  const records::Config copy = voice.config.snapshot();
  if (speaker.empty()) speaker = copy.tts.speaker;
  // The feed line is built first because `text` is moved into the queue call below.
  std::string line = i18n::tr("voice.test", {{"text", text}});
  tts_enqueue(voice.queue, copy, std::move(text), std::move(speaker), std::move(line), nullptr);
}

void learn_reward_start(VoiceControls& voice, const std::string& id) {
  voice.learning.set(id.empty() ? std::nullopt : std::optional<std::string>(id));
}

bool voice_chat_control(VoiceControls& voice, const records::Config& settings, const ChatAuthor& author,
                        std::string_view text) {
  if (!settings.tts.chat_control || !(author.is_broadcaster || author.is_moderator)) return false;
  const std::string_view word = first_word(text);
  // A control word left blank in the settings is refused here. Without that, a message of blanks,
  // whose first word is "", would equal it.
  auto matches = [&](const std::string& command) {
    const std::string_view trimmed = trim_white(command);
    return !trimmed.empty() && equal_ignoring_ascii_case(trimmed, word);
  };
  if (matches(settings.tts.cmd_off)) {
    apply_voice_mute(voice, true, author.name);
    return true;
  }
  if (matches(settings.tts.cmd_on)) {
    apply_voice_mute(voice, false, author.name);
    return true;
  }
  if (matches(settings.tts.cmd_skip)) {
    tts_skip_current(voice.queue);
    voice.queue.log("info", i18n::tr("voice.skipped_by", {{"name", author.name}}));
    return true;
  }
  return false;
}

void voice_learn_reward(VoiceControls& voice, std::string_view reward_id, const std::string& author_name) {
  if (reward_id.empty()) return;
  // Taking the id disarms the learning at once, so two rewards arriving together cannot both be
  // linked.
  std::optional<std::string> waiting = voice.learning.take();
  if (!waiting) return;
  // This lambda returns nothing, so a copy comes back even when no command has the id any more.
  std::optional<config::PendingSave> copy = voice.config.change([&](records::Config& c) {
    for (records::TtsCommand& command : c.tts.commands) {
      if (command.id == *waiting) {
        command.reward = std::string(reward_id);
        break;
      }
    }
  });
  if (copy && voice.save_and_publish_config) voice.save_and_publish_config(*copy);
  voice.queue.log("info", i18n::tr("voice.reward_linked", {{"name", author_name}}));
}

}  // namespace zt::voice
