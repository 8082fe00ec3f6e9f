// What this program offers over the local bridge: its app id and version, the five tools the maker's
// assistant calls (skip or silence the chat voice, list and run the key actions, read the status)
// and the "donation" event.
//
// Thread rules: the tool handler runs on bridge connection threads, several at once; it takes the
// settings lock only for a copy, and reaches speech and the effects queue through their own
// synchronisation. Error texts are in the interface language of the moment.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ai/key_actions.hpp"
#include "app/state.hpp"
#include "effects/engine.hpp"
#include "zav/bridge/bridge.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::app {

// The requester name of the bridge's effects, and the reason of its voice mutes.
inline constexpr std::string_view kAssistantName = "ZAV Assistant";

// The effects queue as the tools use it.
struct BridgeToolEffects {
  // `queue_effect` with no pre-delay; `on_done` as the engine calls it.
  std::function<void(const records::Config&, records::Rule, std::string who, effects::OnDone on_done)> queue;
  std::function<std::uint64_t()> pending_jobs;
};

[[nodiscard]] BridgeToolEffects bridge_tool_effects(effects::EffectsEngine& engine);

// {"type": "object", "properties": properties, "required": [names]}.
[[nodiscard]] json::Value tool_params_schema(json::Value properties, std::span<const std::string> required);
[[nodiscard]] json::Value strs_to_json_array(std::span<const std::string> texts);

// The five tools in their order; only "run_rule" is dangerous.
[[nodiscard]] std::vector<bridge::BridgeTool> program_bridge_tools();

// One `bridge_rule_list_items` object per action, in order.
[[nodiscard]] json::Array rules_to_json(std::span<const ai::KeyActionRef> actions);

// Once the program has begun to end every tool is refused ("bridge.ending") and does nothing.
[[nodiscard]] bridge::ToolResult handle_bridge_tool(State& state, const BridgeToolEffects& effects,
                                                    const std::string& tool, const json::Value& args);

// Starts the bridge as "stream" with the tools and keeps it in the State, so that `publish_event`
// reaches its subscribers. A failure is logged ("bridge.failed", kind "info") and the program runs
// on without a bridge.
void register_bridge_tools(State& state, BridgeToolEffects effects, const keyring::Keyring& keyring,
                           bridge::BridgeOptions options = {});

// Stops the bridge that `register_bridge_tools` started, if any: once this returns, no tool runs, so
// the State and the effects engine the tools reach may go. Run it after the start task has ended.
void stop_bridge(State& state);

}  // namespace zt::app
