// The Twitch sign-in box's commands.
#include "app/commands/command_table.hpp"
#include "app/twitch_login.hpp"
#include "codec/json/writer.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app::commands {
namespace {

json::Value device_code_json(const twitch_auth::DeviceCode& code) {
  json::Object object;
  object.emplace("user_code", code.user_code);
  object.emplace("verification_uri", code.verification_uri);
  object.emplace("device_code", code.device_code);
  object.emplace("interval", code.interval);
  object.emplace("expires_in", code.expires_in);
  return json::Value(std::move(object));
}

}  // namespace

void add_twitch_commands(AppCommandTable& table) {
  // Asking Twitch for a device code is a web request of up to 15 s: on the blocking pool. The code's
  // page opens in the browser only when it is Twitch's own; the reply carries it either way.
  table.add_async("twitch_login", [](CommandContext& context, AsyncCall task) {
    auto state = take_state(context, task.call().command);
    if (!state) return task.reply().fail(std::move(state).error());
    if (context.twitch_sign_ins == nullptr) return task.reply().fail("the Twitch sign-in is not running");
    TwitchSignIns& sign_ins = *context.twitch_sign_ins;
    std::string client_id = configured_client_id(**state, sign_ins.twitch());
    std::move(task).run_blocking(
        [&sign_ins, client_id] { return twitch_login_start(sign_ins.twitch().api, client_id); },
        [&context, &sign_ins, client_id](std::optional<Result<twitch_auth::DeviceCode>> started,
                                         Reply& reply) {
          if (!started) return reply.fail("the Twitch sign-in ended without an answer");
          if (!*started) return reply.fail(i18n::tr(started->error()));
          const twitch_auth::DeviceCode code = **started;
          if (is_twitch_activation_page(code.verification_uri) && context.shell_open)
            (void)context.shell_open(code.verification_uri);
          if (Status running = sign_ins.start(client_id, code); !running)
            return reply.fail(i18n::tr(running.error()));
          reply.answer(json::json_value_to_string(device_code_json(code)));
        });
  });
}

}  // namespace zt::app::commands
