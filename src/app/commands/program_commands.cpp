// The commands that help fill a "run" or "open" step and the voice tab's question: the installed
// programs and Steam games, the open-file dialog for a program, the elevated restart (which this
// desktop never needs), and the sound outputs with the Twitch sign-in's channel-points rights.
#include <memory>

#include "app/commands/command_table.hpp"
#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "effects/installed_programs.hpp"
#include "platform/audio.hpp"
#include "platform/shell/file_dialog.hpp"
#include "platform/shell/shell_ui.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app::commands {
namespace {

std::string programs_text(const std::vector<records::InstalledProgram>& list) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_media_list_compact(list, w);
  return out;
}

std::string voice_text(const records::VoiceInfo& info) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  records::write_voice_info(info, w);
  return out;
}

// The open-file dialog's filters: programs and scripts of this desktop and of the other one, then
// every file (executables without an extension are found there).
platform::shell::OpenFileRequest program_request(std::string parent) {
  platform::shell::OpenFileRequest request;
  request.parent = std::move(parent);
  request.filters = {
      {"Programs and scripts",
       {"*.desktop", "*.AppImage", "*.sh", "*.py", "*.exe", "*.bat", "*.cmd", "*.ps1", "*.lnk", "*.url",
        "*.vbs", "*.ahk"}},
      {"All files", {"*"}},
  };
  return request;
}

}  // namespace

bool channel_points_allowed(const records::Auth& auth) {
  auto has = [&auth](std::string_view scope) {
    return std::find(auth.scopes.begin(), auth.scopes.end(), scope) != auth.scopes.end();
  };
  return !auth.access.empty() && has("channel:read:redemptions") && has("channel:manage:redemptions");
}

void add_program_commands(AppCommandTable& table) {
  table.add_async("installed_apps", [](CommandContext& context, AsyncCall task) {
    std::move(task).run_blocking(
        [language = context.system_language] {
          return effects::scan_installed_programs(effects::program_scan_from_environment(language));
        },
        [](std::optional<std::vector<records::InstalledProgram>> list, Reply& reply) {
          reply.answer(list ? programs_text(*list) : std::string("[]"));
        });
  });

  // The dialog lives on the main thread and answers there; it is modal to the calling window.
  table.add_async("pick_program", [](CommandContext& context, AsyncCall task) {
    if (context.file_dialog == nullptr || context.shell_ui == nullptr) return task.reply().answer("null");
    auto reply = std::make_shared<Reply>(std::move(task.reply()));
    auto request = program_request(task.call().window);
    platform::shell::FileDialog* dialog = context.file_dialog;
    context.shell_ui->post([dialog, reply, request = std::move(request)] {
      dialog->open_file(request, [reply](std::optional<std::string> path) {
        reply->answer(path ? json::json_value_to_string(json::Value(*path)) : std::string("null"));
      });
    });
  });

  // Nothing here needs administrator rights, and a program restarted as root would lose the
  // user's display and folders: the restart is refused and the program keeps running.
  table.add_sync("relaunch_admin", [](CommandContext&, const Arguments&, const Call&) -> Answer {
    return std::unexpected(i18n::tr("effects.no_elevation"));
  });

  table.add_async("tts_info", [](CommandContext& context, AsyncCall task) {
    auto state = take_state(context, task.call().command);
    if (!state) return task.reply().fail(std::move(state).error());
    const records::Auth auth = (*state)->config.read([](const records::Config& c) { return c.twitch_auth; });
    records::VoiceInfo info{{}, auth.login, channel_points_allowed(auth)};
    platform::Audio* audio = context.audio;
    std::move(task).run_blocking(
        [audio] { return audio != nullptr ? audio->list_output_device_names() : std::vector<std::string>{}; },
        [info = std::move(info)](std::optional<std::vector<std::string>> devices, Reply& reply) mutable {
          info.devices = devices ? std::move(*devices) : std::vector<std::string>{};
          reply.answer(voice_text(info));
        });
  });
}

}  // namespace zt::app::commands
