// Fuzzes the game-state listener's request reading: the head reader on the input's text, and one
// whole connection served over a socket pair whose far end sent the input and closed. Posts carry
// the token "t", so a seed with it reaches the payload reader and the state it fills.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ai/gsi/listener.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::ai::gsi;
  using namespace std::chrono_literals;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const GsiHead head = read_gsi_head(text);
  FUZZ_REQUIRE(!head.path.empty());

  static const auto ai = std::make_shared<zt::ai::AiState>("/nonexistent");
  const GsiTarget target{ai, "t"};
  const GsiLimits limits{.read_timeout = 200ms, .request_deadline = 1000ms, .max_connections = 1};
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t sent = ::send(pair[1], rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(pair[1], SHUT_WR);
  (void)handle_gsi_request(pair[0], target, limits);
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
