/*
 * Connects the local bridge to the State and the effects queue. `register_bridge_tools` starts the
 * bridge with the tool list and a handler, then stores a sink in the State for outgoing events.
 * Incoming calls go to `handle_bridge_tool`, which picks the tool by name and works through hooks,
 * a settings copy or the queue functions in `BridgeToolEffects`. The handler refers to the State
 * and, through those functions, to the engine, so `stop_bridge` has to come before either is
 * destroyed.
 */
#include "app/bridge_tools.hpp"

#include <thread>

#include "ai/key_action_effect.hpp"
#include "app/selection.hpp"
#include "core/utf8.hpp"
#include "net/stream.hpp"
#include "shared/config/snapshots.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

namespace {

// The form in which the State keeps the bridge: others see `BridgeEvents` and can emit, while
// `stop` is reached by casting back in `stop_bridge`.
class BridgeEventSink final : public BridgeEvents {
 public:
  explicit BridgeEventSink(std::shared_ptr<bridge::Bridge> bridge) : bridge_(std::move(bridge)) {}
  void emit(std::string_view name, const json::Value& data) override {
    bridge::bridge_emit(*bridge_, name, data);
  }
  void stop() { bridge_->stop(); }

 private:
  std::shared_ptr<bridge::Bridge> bridge_;
};

// Clones inside the read callback, so a tool then works on one unchanging set of settings while
// others edit the live ones.
records::Config snapshot(State& state) {
  return state.config.read([](const records::Config& c) { return config::clone_config(c); });
}

// Translates at once, so the caller gets finished text rather than a key.
std::unexpected<std::string> error(std::string_view key, const std::vector<MessageArg>& args = {}) {
  return std::unexpected(i18n::tr(key, args));
}

// For ("on", "boolean") this gives {"on": {"type": "boolean"}}, the `properties` part of a tool's
// schema.
json::Value one_property(std::string_view name, std::string_view type) {
  json::Value kind = json::Value::object();
  kind.set("type", type);
  json::Value properties = json::Value::object();
  properties.set(name, std::move(kind));
  return properties;
}

// Finds the action, checks that it may run, turns it into a rule and queues it. The answer says
// the job was taken, not that its keys have been pressed.
bridge::ToolResult run_rule(State& state, const BridgeToolEffects& effects, const json::Value& args) {
  const json::Value* member = args.find("id");
  // A missing or non-string id becomes empty text and goes through the same lookup as a wrong one.
  const std::string id(trim_unicode_white_space(member && member->is_string() ? member->as_string() : ""));
  const records::Config config = snapshot(state);
  const auto actions = ai::all_key_actions(config);
  const auto found = find_action_by_qualified_id(actions, id);
  if (!found) return error("bridge.no_rule");
  const std::string name = ai::action_label(*found->action);
  // Checked before the pause, so an action that is switched off reports that even while donations
  // are paused.
  if (!found->action->enabled) return error("bridge.rule_off", {{"name", name}});
  if (config.paused) return error("bridge.paused");
  auto rule = ai::action_to_rule(*found->action, "bridge");
  if (!rule) return error("bridge.no_rule");
  // Copied now because `*rule` is moved into the queue below, and the refusal message still needs
  // the name.
  const std::string rule_name = rule->name;
  log_line(state, "info", i18n::tr("bridge.ran", {{"name", name}}));
  // The engine refuses a job on the caller's thread, before `queue` returns; a later call comes
  // from the worker and says nothing about whether the job was taken.
  struct Refusal {
    // Filled in when the object is made, on this thread, so it identifies the thread that calls
    // `queue`.
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> returned{false};
    std::atomic<bool> refused{false};
  };
  // Shared with the callback, which may run on the worker after this function has returned.
  auto refusal = std::make_shared<Refusal>();
  if (effects.queue) {
    effects.queue(config, std::move(*rule), std::string(kAssistantName), [refusal](bool fired) {
      // A refusal needs all three: not fired, `queue` not yet returned, and the caller's own
      // thread. A job that fails later on the worker fails the thread test, even if `returned` is
      // not set yet.
      if (!fired && !refusal->returned.load() && std::this_thread::get_id() == refusal->caller) {
        refusal->refused.store(true);
      }
    });
  } else {
    // With no queue function nothing can take the job, so it is answered like a full queue.
    refusal->refused.store(true);
  }
  refusal->returned.store(true);
  if (refusal->refused.load()) {
    return error("donations.queue_full", {{"max", config.max_queue}, {"name", rule_name}});
  }
  json::Value result = json::Value::object();
  result.set("queued", name);
  return result;
}

}  // namespace

// The functions keep a reference to `engine`, which must outlive them and each copy of them.
BridgeToolEffects bridge_tool_effects(effects::EffectsEngine& engine) {
  return {.queue =
              [&engine](const records::Config& config, records::Rule rule, std::string who,
                        effects::OnDone on_done) {
                effects::queue_effect(engine, config, std::move(rule), std::move(who), 0, false,
                                      std::move(on_done));
              },
          .pending_jobs = [&engine] { return effects::pending_jobs(engine); }};
}

json::Value strs_to_json_array(std::span<const std::string> texts) {
  json::Value out = json::Value::array();
  for (const auto& text : texts) out.push(text);
  return out;
}

// With one boolean "on" that is required, the result is {"type": "object", "properties": {"on":
// {"type": "boolean"}}, "required": ["on"]}. With no names, "required" is an empty array, not
// absent.
json::Value tool_params_schema(json::Value properties, std::span<const std::string> required) {
  json::Value schema = json::Value::object();
  schema.set("type", "object");
  schema.set("properties", std::move(properties));
  schema.set("required", strs_to_json_array(required));
  return schema;
}

// The names must match those compared in `handle_bridge_tool`; a tool listed here without a branch
// there would be answered as unknown.
std::vector<bridge::BridgeTool> program_bridge_tools() {
  const std::vector<std::string> none;
  const std::vector<std::string> on = {"on"};
  const std::vector<std::string> id = {"id"};
  return {
      {"tts_skip", "Stop the chat voice phrase that is playing; the queue goes on.",
       tool_params_schema(json::Value::object(), none), false},
      {"tts_pause", "Silence (on=true) or wake (on=false) the chat voice. Chat stays connected.",
       tool_params_schema(one_property("on", "boolean"), on), false},
      {"rule_list",
       "The streamer's keyboard actions: what a donation amount, trigger words, or a channel-points reward "
       "presses in the game.",
       tool_params_schema(json::Value::object(), none), false},
      {"run_rule",
       "Run one key action now, as if its donation or redemption came in: presses keys in the game.",
       tool_params_schema(one_property("id", "string"), id), true},
      {"status", "Whether donations are paused, the chat voice is silenced, queue lengths.",
       tool_params_schema(json::Value::object(), none), false},
  };
}

json::Array rules_to_json(std::span<const ai::KeyActionRef> actions) {
  return bridge_rule_list_items(actions);
}

bridge::ToolResult handle_bridge_tool(State& state, const BridgeToolEffects& effects, const std::string& tool,
                                      const json::Value& args) {
  // A call that lands while the program ends would press keys, or speak, after the streamer quit.
  if (is_ending(state)) return error("bridge.ending");
  if (tool == "tts_skip") {
    call_hook(state.hooks.tts_skip);
    json::Value result = json::Value::object();
    result.set("skipped", true);
    return result;
  }
  if (tool == "tts_pause") {
    const json::Value* on = args.find("on");
    // Refused before the hook runs: a missing value, 1 or "true" must not change the voice.
    if (!on || !on->is_bool()) return error("bridge.need_on");
    call_hook(state.hooks.apply_voice_mute, on->as_bool(), std::string(kAssistantName));
    json::Value result = json::Value::object();
    result.set("muted", on->as_bool());
    return result;
  }
  if (tool == "rule_list") {
    const records::Config config = snapshot(state);
    return json::Value(rules_to_json(ai::all_key_actions(config)));
  }
  if (tool == "run_rule") return run_rule(state, effects, args);
  if (tool == "status") {
    const records::Config config = snapshot(state);
    json::Value result = json::Value::object();
    // Functions that are not set read as 0 or false, so the answer has the same five members
    // either way.
    result.set("actions_queue", effects.pending_jobs ? effects.pending_jobs() : std::uint64_t{0});
    result.set("paused", config.paused);
    result.set("river_linked", state.hooks.river_connected ? state.hooks.river_connected() : false);
    result.set("voice_muted", config.tts.muted);
    result.set("voice_queue",
               state.hooks.tts_queue_length ? state.hooks.tts_queue_length() : std::uint64_t{0});
    return result;
  }
  return error("bridge.unknown_tool", {{"tool", tool}});
}

void register_bridge_tools(State& state, BridgeToolEffects effects, const keyring::Keyring& keyring,
                           bridge::BridgeOptions options) {
  // Owns the effects functions but refers to `state`; calls use both until the bridge is stopped.
  auto handler = [&state, effects = std::move(effects)](const std::string& tool, const json::Value& args) {
    return handle_bridge_tool(state, effects, tool, args);
  };
  auto started = bridge::bridge_start("stream", ZT_PROGRAM_VERSION, program_bridge_tools(), {"donation"},
                                      std::move(handler), keyring, state.platform.random, options);
  if (!started) {
    const Fail& failure = started.error();
    // Keys starting with "io." are worded by the network layer; the others are translated
    // directly.
    const std::string text = failure.key.starts_with("io.") ? net::io_error_text(failure) : i18n::tr(failure);
    log_line(state, "info", i18n::tr("bridge.failed", {{"error", text}}));
    return;
  }
  // Tool calls may arrive before this line; the handler itself does not read `state.bridge`.
  state.bridge.set(std::make_shared<BridgeEventSink>(std::move(*started)));
}

void stop_bridge(State& state) {
  // The cast gives null when no bridge was stored, and then nothing happens. The copied pointer
  // keeps the sink alive while it stops, and the State still holds it afterwards.
  if (auto sink = std::dynamic_pointer_cast<BridgeEventSink>(state.bridge.copy())) sink->stop();
}

}  // namespace zt::app
