// The roulette tab's commands: a test spin, the tab's state, and clearing the cooldowns.
#include "app/commands/command_table.hpp"
#include "codec/json/writer.hpp"
#include "roulette/roulette.hpp"

namespace zt::app::commands {

// Each handler looks the roulette up in the context when it is called, so the table can be filled
// before a roulette runs, and a command that comes too early gets an error instead of a null
// dereference.
void add_roulette_commands(AppCommandTable& table) {
  // Gives the three handlers one null check. The error carries the command's name, so a failed
  // `roulette_state` can be told from a failed `roulette_test`.
  auto roulette_of = [](CommandContext& context, const Call& call) -> Taken<roulette::Roulette*> {
    if (context.roulette != nullptr) return context.roulette;
    return std::unexpected("the roulette is not running for the command `" + call.command + "`");
  };

  table.add_sync("roulette_test",
                 [roulette_of](CommandContext& context, const Arguments&, const Call& call) -> Answer {
                   auto roulette = roulette_of(context, call);
                   if (!roulette) return std::unexpected(std::move(roulette).error());
                   // The result is wrapped in a json::Value first, because the answer must be JSON
                   // text.
                   return json::json_value_to_string(json::Value((*roulette)->roulette_test()));
                 });

  table.add_sync("roulette_state",
                 [roulette_of](CommandContext& context, const Arguments&, const Call& call) -> Answer {
                   auto roulette = roulette_of(context, call);
                   if (!roulette) return std::unexpected(std::move(roulette).error());
                   return json::json_value_to_string((*roulette)->roulette_state());
                 });

  table.add_sync("roulette_reset_cooldowns",
                 [roulette_of](CommandContext& context, const Arguments&, const Call& call) -> Answer {
                   auto roulette = roulette_of(context, call);
                   if (!roulette) return std::unexpected(std::move(roulette).error());
                   (*roulette)->roulette_reset_cooldowns();
                   // A reset has no result to report, so success is the JSON text null.
                   return Answer("null");
                 });
}

}  // namespace zt::app::commands
