// Fuzzes the page server's request reader through a live server on a port of its own: the input is
// one request (the text "PORT" in it stands for the server's port, so the Host check can pass),
// sent whole and half-closed. A media request reaches the Range answer over a small file; the same
// Range is also answered into memory, where the body must match what the head declares.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "memory_stream.hpp"
#include "music/http/media.hpp"
#include "music/http/server.hpp"
#include "net/http_head.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTrack = "0123456789abcdefghijklmnopqrstuvwxyz";

struct World {
  fs::path dir;
  fs::path track;
  zt::platform::SystemClock clock;
  std::shared_ptr<zt::music::MusicServer> server;

  World() {
    char pattern[] = "/tmp/zt-fuzz-page-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    zt::fuzzing::require(made != nullptr, "a temporary folder");
    dir = made;
    track = dir / "track.mp3";
    std::ofstream(track, std::ios::binary) << kTrack;
    zt::music::ServerHooks hooks;
    hooks.media_file = [this](std::uint64_t n) -> std::optional<fs::path> {
      if (n == 0) return track;
      return std::nullopt;
    };
    hooks.state_text = [] { return std::string("{}"); };
    hooks.report_from_page = [](std::string) {};
    hooks.player_page_opened = [] {};
    hooks.control = [](std::string) -> std::expected<void, std::string> { return {}; };
    hooks.asset = [](std::string_view) -> std::optional<zt::music::Asset> { return std::nullopt; };
    hooks.roulette_opening = [] { return std::string("{}"); };
    zt::music::ServerOptions options;
    options.first_port = 0;
    options.last_port = 0;
    options.receive_timeout = 2000ms;
    options.send_timeout = 2000ms;
    auto bound = zt::music::bind_music_server({"key", "dock"}, std::move(hooks), clock, options);
    zt::fuzzing::require(bound.has_value(), "the page server binds");
    server = *bound;
  }
  ~World() {
    server->stop();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

World& world() {
  static World w;
  return w;
}

// Sends the request, half-closes, and reads the answer until the server closes.
std::string exchange(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    while (!request.empty()) {
      const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      request.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

// The declared Content-Length of an answer against the bytes after its head.
void check_length(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return;
  auto head = zt::net::parse_response_head(std::string_view(answer).substr(0, end + 4));
  if (!head) return;
  auto length = zt::net::header_value(head->fields, "content-length");
  if (!length) return;
  FUZZ_REQUIRE(std::to_string(answer.size() - end - 4) == *length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  std::string request(reinterpret_cast<const char*>(data), size);
  const std::string port = std::to_string(w.server->port());
  for (std::size_t at = request.find("PORT"); at != std::string::npos; at = request.find("PORT", at))
    request.replace(at, 4, port);

  const std::string answer = exchange(w.server->port(), request);
  FUZZ_REQUIRE(answer.empty() || answer.starts_with("HTTP/1.1 "));

  // The same Range, answered into memory.
  const auto end = request.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  auto head = zt::net::parse_request_head(std::string_view(request).substr(0, end + 4));
  if (!head) return 0;
  auto range = zt::net::header_value(head->fields, "range");
  zt::fuzzing::MemoryStream out({}, 1);
  zt::music::serve_media_range(out, w.track, range, 1000ms);
  FUZZ_REQUIRE(out.written().starts_with("HTTP/1.1 200 ") || out.written().starts_with("HTTP/1.1 206 ") ||
               out.written().starts_with("HTTP/1.1 416 "));
  check_length(out.written());
  return 0;
}
