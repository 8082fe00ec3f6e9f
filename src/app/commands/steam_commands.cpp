// The commands that ask Steam and the games' files: which games are installed, which accounts have
// played a game, and the game's own key binds. All read files and so run on the blocking pool; a
// job that fails answers the empty list or an empty report, as for a computer without Steam.
#include "ai/binds/read_binds.hpp"
#include "app/commands/command_table.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "shared/steam/steam.hpp"

namespace zt::app::commands {
namespace {

std::string ids_text(const std::vector<std::uint32_t>& ids) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  w.begin_array();
  for (std::uint32_t id : ids) w.u64(id);
  w.end_array();
  return out;
}

std::string accounts_text(const std::vector<steam::SteamAccount>& accounts) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_steam_accounts(accounts, w);
  return out;
}

std::string report_text(const records::BindsReport& report) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_bind_report(report, w);
  return out;
}

}  // namespace

void add_steam_commands(AppCommandTable& table) {
  table.add_async("installed_steam", [](CommandContext&, AsyncCall task) {
    auto ids = task.arguments().id_list("ids");
    if (!ids) return task.reply().fail(std::move(ids).error());
    std::move(task).run_blocking([ids = std::move(*ids)] { return steam::filter_installed_steam_ids(ids); },
                                 [](std::optional<std::vector<std::uint32_t>> kept, Reply& reply) {
                                   reply.answer(kept ? ids_text(*kept) : std::string("[]"));
                                 });
  });

  table.add_async("steam_accounts", [](CommandContext&, AsyncCall task) {
    auto game = task.arguments().text("game");
    if (!game) return task.reply().fail(std::move(game).error());
    std::move(task).run_blocking([game = std::move(*game)] { return steam::find_steam_accounts(game); },
                                 [](std::optional<std::vector<steam::SteamAccount>> accounts, Reply& reply) {
                                   reply.answer(accounts ? accounts_text(*accounts) : std::string("[]"));
                                 });
  });

  table.add_async("read_binds", [](CommandContext& context, AsyncCall task) {
    auto state = take_state(context, task.call().command);
    if (!state) return task.reply().fail(std::move(state).error());
    auto game = task.arguments().text("game");
    if (!game) return task.reply().fail(std::move(game).error());
    const std::uint32_t account =
        (*state)->config.read([](const records::Config& c) { return c.ai.steam_account; });
    std::move(task).run_blocking(
        [game = std::move(*game), account] { return ai::binds::read_game_binds(game, account); },
        [](std::optional<records::BindsReport> report, Reply& reply) {
          reply.answer(report_text(report.value_or(records::BindsReport{})));
        });
  });
}

}  // namespace zt::app::commands
