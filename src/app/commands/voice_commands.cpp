// The voice tab's commands: skip, clear, the voice test, the mute switch and the reward learning.
#include "app/commands/command_table.hpp"
#include "voice/controls.hpp"

namespace zt::app::commands {
namespace {

Answer failed(std::string text) {
  return std::unexpected(std::move(text));
}

// Each handler here calls this before it reads an argument, so a voice that is not running is
// reported first, whatever the arguments hold. The pointer is borrowed from the context, and the
// error names the command, as in "the voice is not running for the command `tts_skip`".
Taken<voice::VoiceControls*> take_voice(const CommandContext& context, std::string_view command) {
  if (context.voice != nullptr) return context.voice;
  return std::unexpected("the voice is not running for the command `" + std::string(command) + "`");
}

}  // namespace

// The handlers share one order: take the voice, read the arguments, act, answer. A failure returns
// early through failed(), so nothing is changed by a call with a bad argument. Success is the JSON
// text "null", as there is no value to give back.
void add_voice_commands(AppCommandTable& table) {
  table.add_sync("tts_skip", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto voice = take_voice(context, call.command);
    if (!voice) return failed(std::move(voice).error());
    voice::tts_skip_current((*voice)->queue);
    return Answer("null");
  });

  table.add_sync("tts_clear", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto voice = take_voice(context, call.command);
    if (!voice) return failed(std::move(voice).error());
    voice::tts_queue_clear((*voice)->queue);
    return Answer("null");
  });

  table.add_sync("tts_test",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto voice = take_voice(context, call.command);
                   if (!voice) return failed(std::move(voice).error());
                   auto text = arguments.text("text");
                   if (!text) return failed(std::move(text).error());
                   // Two layers: the outer one holds a reading error and ends the command, the
                   // inner one is empty when no speaker was given and becomes an empty text below.
                   auto speaker = arguments.optional_text("speaker");
                   if (!speaker) return failed(std::move(speaker).error());
                   voice::tts_test_phrase(**voice, std::move(*text), speaker->value_or(std::string()));
                   return Answer("null");
                 });

  table.add_sync("set_voice_muted",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto voice = take_voice(context, call.command);
                   if (!voice) return failed(std::move(voice).error());
                   auto muted = arguments.yes_no("muted");
                   if (!muted) return failed(std::move(muted).error());
                   // Sets the state the page asked for instead of flipping it, so the same call
                   // sent twice asks for the same state.
                   voice::set_voice_muted_by_panel(**voice, *muted);
                   return Answer("null");
                 });

  table.add_sync("learn_reward",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto voice = take_voice(context, call.command);
                   if (!voice) return failed(std::move(voice).error());
                   auto id = arguments.text("id");
                   if (!id) return failed(std::move(id).error());
                   // The reply follows as soon as this returns and tells nothing of what was
                   // learned.
                   voice::learn_reward_start(**voice, *id);
                   return Answer("null");
                 });
}

}  // namespace zt::app::commands
