// The commands of the effects engine and of the donation road: stop everything, the queue counts,
// the window and monitor lists, the donation panel's test and reconnect, and the action tab's game
// data and intent probe.
#include "ai/catalogue.hpp"
#include "ai/catalogue_files.hpp"
#include "app/commands/command_table.hpp"
#include "app/control.hpp"
#include "app/donation_road.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "donations/handling.hpp"
#include "effects/brightness.hpp"
#include "effects/engine.hpp"
#include "effects/media_folder.hpp"
#include "effects/system_actions.hpp"
#include "shared/config/snapshots.hpp"

namespace zt::app::commands {
namespace {

Answer failed(std::string text) {
  return std::unexpected(std::move(text));
}

// Quotes and escapes the text as a JSON string. An answer is JSON text, so a bare path or message
// would not parse on the page.
Answer text_answer(const std::string& text) {
  return json::json_value_to_string(json::Value(text));
}

// The part a command needs, or the failure of a call made while that part is not running.
template <class T>
Taken<T*> take_part(T* part, std::string_view what, std::string_view command) {
  if (part != nullptr) return part;
  // `what` opens the sentence, so it is passed with its article: "the donation connection" and
  // "reconnect" give "the donation connection is not running for the command `reconnect`".
  std::string text(what);
  text += " is not running for the command `";
  text += command;
  text += '`';
  return std::unexpected(std::move(text));
}

// The copy is made inside the read callback and returned by value, so a slow job can use the
// settings without staying inside the read.
records::Config copy_settings(State& state) {
  return state.config.read([](const records::Config& c) { return config::clone_config(c); });
}

}  // namespace

void add_effects_commands(AppCommandTable& table) {
  table.add_sync("kill", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    // The state is taken before anything is stopped; if that fails, the call ends with the error
    // and has no effect.
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    stop_everything(**state);
    return Answer("null");
  });

  table.add_sync("counts", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    // A missing engine counts as zero jobs, not as a failure, and the same goes for an unset voice
    // hook below. With neither present the page still gets two zeros; only a missing state makes
    // this call fail.
    const std::uint64_t actions = context.effects ? effects::pending_jobs(*context.effects) : 0;
    const auto& queue_length = (*state)->hooks.tts_queue_length;
    const std::uint64_t voice = queue_length ? queue_length() : 0;
    std::string out;
    json::Writer w(out, json::Form::compact);
    records::write_actions_voice(actions, voice, w);
    return out;
  });

  table.add_sync("media_path", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    return text_answer(effects::media_folder((*state)->config_dir));
  });

  // The upload comes as raw bytes with its extension in the "x-ext" header.
  table.add_sync("media_save", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    // Gives a null pointer when the payload came as text instead of raw bytes. It is passed on as
    // it is, and an error from media_save becomes the answer.
    const auto* raw = std::get_if<platform::shell::RawBody>(&call.payload);
    auto saved = effects::media_save((*state)->config_dir / "media", raw);
    if (!saved) return failed(std::move(saved).error());
    return text_answer(*saved);
  });

  // Both ask the system and may take a while: on the blocking pool; a job that fails answers the
  // empty list or no monitor, as the page expects of a system that has none.
  table.add_async("open_windows", [](CommandContext& context, AsyncCall task) {
    if (!context.effects) return task.reply().answer("[]");
    // The job holds only a reference into the engine's shared parts, so the engine must stay alive
    // until the job has run.
    platform::Windows& windows = context.effects->shared().pc.windows;
    std::move(task).run_blocking(
        [&windows] { return effects::list_open_windows(windows); },
        [](std::optional<std::vector<effects::WindowInfo>> listed, Reply& reply) {
          std::string out;
          json::Writer w(out, json::Form::compact);
          // A job that threw leaves `listed` empty; an empty span is then written through the same
          // writer, so both outcomes have the same form.
          records::write_window_list(
              listed ? std::span<const records::WindowInfo>(*listed) : std::span<const records::WindowInfo>(),
              w);
          reply.answer(std::move(out));
        });
  });

  table.add_async("ddc_monitors", [](CommandContext& context, AsyncCall task) {
    if (!context.effects) return task.reply().answer("0");
    platform::MonitorControl& monitors = context.effects->shared().pc.monitors;
    std::move(task).run_blocking([&monitors] { return effects::count_ddc_monitors(monitors); },
                                 [](std::optional<std::uint64_t> count, Reply& reply) {
                                   reply.answer(json::json_value_to_string(json::Value(count.value_or(0))));
                                 });
  });
}

void add_donation_commands(AppCommandTable& table) {
  table.add_sync("reconnect", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    // Needs only the donation part and never takes the state, unlike the other synchronous
    // commands here.
    auto road = take_part(context.donations, "the donation connection", call.command);
    if (!road) return failed(std::move(road).error());
    (*road)->reconnect();
    return Answer("null");
  });

  table.add_sync("test_amount",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   // The checks run in a fixed order: state, amount, text, then the donation part.
                   // A bad argument is therefore reported even while donations are not running,
                   // and nothing is fired until all four have passed.
                   auto state = take_state(context, call.command);
                   if (!state) return failed(std::move(state).error());
                   auto amount = arguments.number("amount");
                   if (!amount) return failed(std::move(amount).error());
                   auto text = arguments.text("text");
                   if (!text) return failed(std::move(text).error());
                   auto road = take_part(context.donations, "the donation handling", call.command);
                   if (!road) return failed(std::move(road).error());
                   return text_answer(donations::fire_test_donation((*road)->handler(), *amount, *text));
                 });

  table.add_sync(
      "game_data", [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
        auto state = take_state(context, call.command);
        if (!state) return failed(std::move(state).error());
        auto id = arguments.text("id");
        // Read before the donation part is looked at, so a missing id is an error in either case.
        // With a valid id and no donation part the answer is null, not a failure.
        if (!id) return failed(std::move(id).error());
        if (!context.donations) return Answer("null");
        return json::json_value_to_string(ai::game_catalogue_json(context.donations->ai_state(), *id));
      });

  // The layout tab's catalogue list and live game; an empty list asks for a download.
  table.add_sync("ai_games", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return failed(std::move(state).error());
    // Returns the empty shape the page can still read, and leaves before the download hook, so no
    // download is requested without the donation part.
    if (!context.donations) return Answer(R"({"games":[],"context":null})");
    ai::AiState& ai = context.donations->ai_state();
    // No earlier request is remembered here: each call that finds the list empty calls the hook
    // again.
    if (ai.games_list().empty()) call_hook((*state)->hooks.request_games_sync);
    return ai::ai_games_json(ai, std::chrono::steady_clock::now());
  });

  // The intent service is a web request of up to 12 s: on the blocking pool.
  table.add_async("ai_probe", [](CommandContext& context, AsyncCall task) {
    // Each early return answers through the task's own reply. That has to happen before
    // run_blocking, which moves the reply out of the task.
    auto text = task.arguments().text("text");
    if (!text) return task.reply().fail(std::move(text).error());
    auto state = take_state(context, task.call().command);
    if (!state) return task.reply().fail(std::move(state).error());
    auto road = take_part(context.donations, "the intent service", task.call().command);
    if (!road) return task.reply().fail(std::move(road).error());
    // The job owns its copy of the settings and the text, so later changes to the configuration do
    // not reach a request under way. The donation part is held as a plain pointer and must outlive
    // the job.
    std::move(task).run_blocking(
        [road = *road, settings = copy_settings(**state), text = std::move(*text)] {
          return ai::ai_probe(road->intent(), settings, text);
        },
        [](std::optional<std::expected<json::Value, std::string>> answer, Reply& reply) {
          // Two layers can fail: the optional is empty when the job threw, and the expected inside
          // it carries the error the probe returned. Both must be checked before `**answer`
          // reaches the JSON value.
          if (!answer) return reply.fail("the intent request ended without an answer");
          if (!*answer) return reply.fail(std::move(*answer).error());
          reply.answer(json::json_value_to_string(**answer));
        });
  });
}

}  // namespace zt::app::commands
