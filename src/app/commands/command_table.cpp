/*
 * Builds the command table the pages call into: a name leads to a handler, and the handler's
 * answer is JSON text or an error text. The handlers written here capture nothing and reach the
 * program through the CommandContext passed on each call. They share one path: take the State
 * where it is needed, read the arguments, stop at the first failure and return its text, then do
 * the work. The remaining parts add their own commands to the same table before it is returned.
 */
#include "app/commands/command_table.hpp"

#include "codec/json/writer.hpp"
#include "codec/read/save_config_arg.hpp"
#include "core/utf8.hpp"
#include "music/actions.hpp"
#include "music/player.hpp"

namespace zt::app::commands {
namespace {

// A command with nothing to report still answers valid JSON, so this is the four letters of the
// JSON literal and not an empty string.
Answer json_null() {
  return Answer("null");
}

// The std::unexpected wrapper puts the text on the error side; returned bare, the same string
// would count as a successful answer.
Answer failed(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

// A successful result never holds a null pointer, so callers write `**state` after one check: the
// first star opens the expected, the second follows the pointer.
Taken<State*> take_state(const CommandContext& context, std::string_view command) {
  if (context.state != nullptr) return context.state;
  std::string text = "no state is managed for the field `st` of the command `";
  text += command;
  text += '`';
  return std::unexpected(std::move(text));
}

AppCommandTable app_command_table() {
  AppCommandTable table;

  table.add_sync("get_state", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    return get_state(**state);
  });

  table.add_sync("save_config", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    // Read from the text itself, so that a key given twice is refused instead of silently dropped.
    if (call.is_raw()) return failed(read::save_config_bytes_payload_failure());
    // Raw bodies were turned away above, so the variant holds text here; std::get would throw on
    // the other alternative.
    const std::string& text = std::get<std::string>(call.payload);
    // The text is checked before it is parsed, and the failure is worded as one of the argument
    // `config`, like the other argument errors.
    if (!is_valid_utf8(text)) return failed(read::invalid_args_text("config", call.command, kNotUtf8));
    auto incoming = read::save_config_arg_config_text(text);
    if (!incoming) return failed(std::move(incoming).error());
    auto saved = save_config(**state, context.reapply, std::move(*incoming));
    if (!saved) return failed(std::move(saved).error());
    return json_null();
  });

  table.add_sync("music_state", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    music::MusicContext music = music_context(**state);
    return json::json_value_to_string(music::music_state_snapshot(music));
  });

  table.add_sync("music_report",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto state = take_state(context, call.command);
                   if (!state) return failed(std::move(state).error());
                   // The argument is taken as a JSON value of whatever kind; only its presence is
                   // checked at this point.
                   auto report = arguments.value("report");
                   if (!report) return failed(std::move(report).error());
                   music::MusicContext music = music_context(**state);
                   music::player_report(music, *report, "local");
                   return json_null();
                 });

  table.add_sync("music_cmd",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto state = take_state(context, call.command);
                   if (!state) return failed(std::move(state).error());
                   // All four arguments are read before the player is touched, so a bad one leaves
                   // the music as it was. Only `action` is required: {"action":"x"} passes an
                   // empty `n` on, while {"action":"x","n":5.0} fails, because 5.0 is no unsigned
                   // integer.
                   auto action = arguments.text("action");
                   if (!action) return failed(std::move(action).error());
                   auto n = arguments.optional_unsigned_integer("n");
                   if (!n) return failed(std::move(n).error());
                   auto value = arguments.optional_number("value");
                   if (!value) return failed(std::move(value).error());
                   auto text = arguments.optional_text("text");
                   if (!text) return failed(std::move(text).error());
                   music::MusicContext music = music_context(**state);
                   auto done = music::music_action(music, *action, *n, *value, std::move(*text));
                   if (!done) return failed(std::move(done).error());
                   return json_null();
                 });

  table.add_sync("open_link", [](CommandContext& context, const Arguments& arguments, const Call&) -> Answer {
    auto url = arguments.text("url");
    if (!url) return failed(std::move(url).error());
    auto opened = open_external_link(context.links, context.shell_open, *url);
    if (!opened) return failed(std::move(opened).error());
    return json_null();
  });

  // The language and theme commands work on the shared settings alone, so they answer even while
  // the State is still null.
  table.add_sync("lang_state", [](CommandContext& context, const Arguments&, const Call&) -> Answer {
    return zav::to_json(context.shared_settings->lang_state());
  });

  // The one asynchronous command without a job: the small settings file is written on the worker.
  table.add_async("lang_set", [](CommandContext& context, AsyncCall task) {
    // An asynchronous handler returns nothing; its answer goes through the reply. Each path must
    // therefore end in exactly one fail or answer, or the caller is left waiting.
    auto lang = task.arguments().text("lang");
    if (!lang) return task.reply().fail(std::move(lang).error());
    auto set = context.shared_settings->lang_set(*lang);
    if (!set) return task.reply().fail(std::move(set).error());
    task.reply().answer(zav::to_json(*set));
  });

  table.add_sync("theme_state", [](CommandContext& context, const Arguments&, const Call&) -> Answer {
    return zav::to_json(context.shared_settings->theme_state());
  });

  table.add_sync("theme_set", [](CommandContext& context, const Arguments& arguments, const Call&) -> Answer {
    auto theme = arguments.text("theme");
    if (!theme) return failed(std::move(theme).error());
    auto set = context.shared_settings->theme_set(*theme);
    if (!set) return failed(std::move(set).error());
    return zav::to_json(*set);
  });

  // These take the table by reference and extend it in place; a command registered in none of them
  // or above is not in the returned table.
  add_effects_commands(table);
  add_donation_commands(table);
  add_update_commands(table);
  add_twitch_commands(table);
  add_steam_commands(table);
  add_roulette_commands(table);
  add_program_commands(table);
  add_voice_commands(table);
  return table;
}

}  // namespace zt::app::commands
