// The page server on a free port with hooks a peer test scripts through files, for tests that
// drive it with outside clients (curl, raw sockets, a browser). Prints "<port>\n" and serves until
// its standard input closes.
//
// Usage: zt_music_server_peer [--music] <folder>. With --music the program's own music answers the
// pages instead of the files (music_peer.hpp). The folder may hold state.json (the state message), and
// media/<n>.* files served as item n; posted reports and controls are appended to reports.txt and
// controls.txt, one per line; while refuse.txt holds a text, controls are refused with it. The built-in
// pages, fonts and texts (English, or ZT_LANG) are the program's own; ZT_PORT binds that port instead of any
// free one.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "embedded/app_assets.hpp"
#include "embedded/app_catalogue.hpp"
#include "music/http/music_peer.hpp"
#include "music/http/server.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"

namespace {

std::string read_text(const std::filesystem::path& path, std::string fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string_view built_in(std::string_view path) {
  const auto* file = zt::embedded::find(zt::embedded::app_assets(), path);
  return file ? file->bytes : std::string_view();
}

void load_texts() {
  using zt::i18n::Lang;
  for (auto [lang, name] : {std::pair{Lang::ru, "ru.json"}, {Lang::uk, "uk.json"}, {Lang::en, "en.json"}}) {
    const auto* file = zt::embedded::find(zt::embedded::app_catalogue(), name);
    if (file) (void)zt::i18n::i18n_add_catalogue(lang, file->bytes);
  }
  const char* lang = std::getenv("ZT_LANG");
  if (auto chosen = zt::i18n::lang_from_tag(lang ? lang : "en")) zt::i18n::i18n_set_lang(*chosen);
}

}  // namespace

int main(int argc, char** argv) {
  const bool music = argc == 3 && std::string_view(argv[1]) == "--music";
  if (argc != 2 && !music) return 2;
  const std::filesystem::path folder = argv[argc - 1];
  std::mutex mutex;
  auto append = [&](const char* name, const std::string& line) {
    std::lock_guard lock(mutex);
    std::ofstream(folder / name, std::ios::app | std::ios::binary) << line << "\n";
  };
  zt::music::ServerHooks hooks{
      .media_file = [&](std::uint64_t n) -> std::optional<std::filesystem::path> {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder / "media", ec)) {
          if (entry.path().stem() == std::to_string(n)) return entry.path();
        }
        return std::nullopt;
      },
      .state_text = [&] { return read_text(folder / "state.json", R"({"t":"state","current":null})"); },
      .report_from_page = [&](std::string body) { append("reports.txt", body); },
      .player_page_opened = [&] { append("opened.txt", "page"); },
      .control = [&](std::string body) -> std::expected<void, std::string> {
        append("controls.txt", body);
        if (body.find("fail") != std::string::npos) return std::unexpected(std::string("refused"));
        // A test scripts the refusal text of the next controls through this file.
        if (auto refusal = read_text(folder / "refuse.txt", ""); !refusal.empty())
          return std::unexpected(refusal);
        return {};
      },
      .asset = [](std::string_view path) -> std::optional<zt::music::Asset> {
        if (path == "assets/hello.txt") return zt::music::Asset{"hello", "text/plain"};
        if (path == zt::music::kDockTemplate || path == zt::music::kPlayerTemplate) {
          return zt::music::Asset{built_in(path), "text/html; charset=utf-8"};
        }
        // The music pages' shared script and styles, as the program hands them out.
        if (path == "assets/lib/music_pages.js")
          return zt::music::Asset{built_in("lib/music_pages.js"), "text/javascript; charset=utf-8"};
        if (path == "assets/lib/music_pages.css")
          return zt::music::Asset{built_in("lib/music_pages.css"), "text/css; charset=utf-8"};
        return std::nullopt;
      },
      .roulette_opening = [] { return std::string(R"({"t":"options"})"); },
  };
  load_texts();
  zt::platform::SystemClock clock;
  zt::music::ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  options.fonts = {{"u800c", built_in("main/fonts/unbounded-cyrillic-wght.woff2")},
                   {"u800l", built_in("main/fonts/unbounded-latin-wght.woff2")},
                   {"m600c", built_in("main/fonts/manrope-cyrillic-wght.woff2")},
                   {"m600l", built_in("main/fonts/manrope-latin-wght.woff2")}};
  if (const char* port = std::getenv("ZT_PORT")) {
    options.first_port = options.last_port = static_cast<std::uint16_t>(std::atoi(port));
  }
  // Short enough for a test of a client that stops, long enough for a client on a busy machine.
  options.receive_timeout = std::chrono::milliseconds(2000);
  options.head_timeout = std::chrono::milliseconds(1000);
  options.send_timeout = std::chrono::milliseconds(2000);
  if (const char* keep = std::getenv("ZT_KEEP_ALIVE_MS"))
    options.keep_alive = std::chrono::milliseconds(std::atoi(keep));
  if (music) return zt::music::run_music_peer(folder, hooks, options);
  auto server = zt::music::bind_music_server({"pk", "dk"}, hooks, clock, options);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::cout << (*server)->port() << std::endl;
  // Lines on standard input are page messages to send; its end stops the server.
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("roulette ")) {
      (*server)->roulette_events_send(line.substr(9));
    } else {
      (*server)->music_events_send(line);
    }
  }
  (*server)->stop();
  return 0;
}
