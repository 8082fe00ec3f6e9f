// The Twitch sign-in box's commands.
#include <algorithm>

#include "app/commands/command_table.hpp"
#include "app/twitch_login.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "points/credentials.hpp"
#include "twitch_events/events.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app::commands {
namespace {

// One payload written by its writer: the text the page receives.
template <class Write>
std::string payload(Write&& write) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  write(w);
  return out;
}

bool has_scope(const records::Auth& auth, std::string_view scope) {
  return std::ranges::find(auth.scopes, scope) != auth.scopes.end();
}

}  // namespace

void add_twitch_commands(AppCommandTable& table) {
  // The sign-in box's sign-out (everywhere true or false) and the cancel of a pending code (no
  // argument). It may wait for the rewards' pause and the keyring: on the blocking pool.
  table.add_async("twitch_logout", [](CommandContext& context, AsyncCall task) {
    auto everywhere = task.arguments().optional_yes_no("everywhere");
    if (!everywhere) return task.reply().fail(std::move(everywhere).error());
    auto state = take_state(context, task.call().command);
    if (!state) return task.reply().fail(std::move(state).error());
    if (context.twitch_sign_ins == nullptr) return task.reply().fail("the Twitch sign-in is not running");
    std::move(task).run_blocking(
        [state = *state, &twitch = context.twitch_sign_ins->twitch(), everywhere = *everywhere] {
          return twitch_logout_body(*state, twitch, everywhere);
        },
        [](std::optional<Status> done, Reply& reply) {
          if (!done) return reply.fail("the Twitch sign-out ended without an answer");
          if (!*done) return reply.fail(i18n::tr(done->error()));
          reply.answer("null");
        });
  });

  // {status, login, ok}; no token.
  table.add_sync("points_info", [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
    auto state = take_state(context, call.command);
    if (!state) return std::unexpected(std::move(state).error());
    const records::Auth auth = (*state)->config.read([](const records::Config& c) { return c.twitch_auth; });
    const StatusInfo status = (*state)->points_status.copy();
    return payload([&](json::Writer& w) {
      // A sign-in Twitch refused to renew gives no points any more.
      const bool expired = context.twitch_sign_ins != nullptr &&
                           twitch_auth::refresh_refused(context.twitch_sign_ins->twitch().api, auth.refresh);
      records::write_login_status(status, auth.login, points::has_points_access(auth) && !expired, w);
    });
  });

  // {login, bits_ok, subs_ok, points_ok, expired}: whether the sign-in allows cheers,
  // subscriptions and channel points (redemptions and every Twitch event), and whether Twitch has
  // refused to renew it.
  table.add_sync("twitch_events_info",
                 [](CommandContext& context, const Arguments&, const Call& call) -> Answer {
                   auto state = take_state(context, call.command);
                   if (!state) return std::unexpected(std::move(state).error());
                   const records::Auth auth =
                       (*state)->config.read([](const records::Config& c) { return c.twitch_auth; });
                   const bool expired =
                       context.twitch_sign_ins != nullptr &&
                       twitch_auth::refresh_refused(context.twitch_sign_ins->twitch().api, auth.refresh);
                   return payload([&](json::Writer& w) {
                     records::write_twitch_scope_status(auth.login, has_scope(auth, "bits:read"),
                                                        has_scope(auth, "channel:read:subscriptions"),
                                                        points::has_points_access(auth), expired, w);
                   });
                 });

  // A made-up event of the kind, handled within the command like a real one.
  table.add_sync("twitch_events_test",
                 [](CommandContext& context, const Arguments& arguments, const Call& call) -> Answer {
                   auto kind = arguments.text("kind");
                   if (!kind) return std::unexpected(std::move(kind).error());
                   auto state = take_state(context, call.command);
                   if (!state) return std::unexpected(std::move(state).error());
                   if (context.twitch_events == nullptr)
                     return std::unexpected("Twitch events are not running");
                   const auto [id, login] = (*state)->config.read([](const records::Config& c) {
                     return std::pair{c.twitch_auth.broadcaster_id, c.twitch_auth.login};
                   });
                   Status sent = twitch_events::send_test_event(*context.twitch_events, *kind, id, login);
                   if (!sent) return std::unexpected(i18n::tr(sent.error()));
                   return json::json_value_to_string(json::Value(i18n::tr("twitch_events.tested")));
                 });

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
          reply.answer(payload([&](json::Writer& w) { records::write_device_code(code, w); }));
        });
  });
}

}  // namespace zt::app::commands
