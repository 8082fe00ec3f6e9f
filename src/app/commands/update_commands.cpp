// The update strip's commands: the start query, a check, the install, the skip, the seen version
// and the release history. The check, the install and the history wait on the network: each runs
// on the blocking pool and answers from there.
#include "app/commands/command_table.hpp"
#include "codec/json/writer.hpp"
#include "shared/updates/updates.hpp"

namespace zt::app::commands {
namespace {

Answer failed(std::string text) {
  return std::unexpected(std::move(text));
}

Taken<updates::UpdateService*> take_updates(const CommandContext& context, std::string_view command) {
  if (context.updates != nullptr) return context.updates;
  std::string text = "updates are not running for the command `";
  text += command;
  text += '`';
  return std::unexpected(std::move(text));
}

// update_install: the body waits for the outcome, which reaches the page only as "update" events;
// the reply is null.
void add_waiting(AppCommandTable& table, const char* name, void (updates::UpdateService::*body)()) {
  table.add_async(name, [body](CommandContext& context, AsyncCall task) {
    auto service = take_updates(context, task.call().command);
    if (!service) return task.reply().fail(std::move(service).error());
    std::move(task).run_blocking(
        [svc = *service, body] {
          (svc->*body)();
          return true;
        },
        [](std::optional<bool>, Reply& reply) { reply.answer("null"); });
  });
}

// update_check: a release found reaches the page as an "update" event and the reply is null; a
// check that failed answers with the failure's line, so that the button does not say "no updates".
void add_check(AppCommandTable& table) {
  table.add_async("update_check", [](CommandContext& context, AsyncCall task) {
    auto service = take_updates(context, task.call().command);
    if (!service) return task.reply().fail(std::move(service).error());
    std::move(task).run_blocking([svc = *service] { return svc->update_check(); },
                                 [](std::optional<std::optional<std::string>> failure, Reply& reply) {
                                   if (!failure)
                                     return reply.fail("the update check ended without an answer");
                                   if (*failure) return reply.fail(std::move(**failure));
                                   reply.answer("null");
                                 });
  });
}

}  // namespace

void add_update_commands(AppCommandTable& table) {
  table.add_sync("update_state", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto service = take_updates(context, call.command);
    if (!service) return failed(std::move(service).error());
    std::string out =
        "{\"update\":" + updates::status_json((*service)->current_update_status()) + ",\"version\":";
    json::append_escaped(out, (*service)->config().version);
    out += '}';
    return out;
  });

  add_check(table);
  add_waiting(table, "update_install", &updates::UpdateService::update_install);

  table.add_sync("update_skip",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto service = take_updates(context, call.command);
                   if (!service) return failed(std::move(service).error());
                   auto version = arguments.text("version");
                   if (!version) return failed(std::move(version).error());
                   (*service)->skip_version(*version);
                   return Answer("null");
                 });

  table.add_sync("update_seen", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto service = take_updates(context, call.command);
    if (!service) return failed(std::move(service).error());
    return json::json_value_to_string(json::Value((*service)->mark_version_seen()));
  });

  table.add_async("update_history", [](CommandContext& context, AsyncCall task) {
    auto service = take_updates(context, task.call().command);
    if (!service) return task.reply().fail(std::move(service).error());
    std::move(task).run_blocking(
        [svc = *service] {
          return updates::fetch_release_history(svc->config().history_url, svc->ca_file(), svc->stop_token());
        },
        [](std::optional<std::expected<json::Value, std::string>> history, Reply& reply) {
          if (!history) return reply.fail("The release history did not load");
          if (!*history) return reply.fail(history->error());
          reply.answer(json::json_value_to_string(**history));
        });
  });
}

}  // namespace zt::app::commands
