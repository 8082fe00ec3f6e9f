// The game-state listener under load: 2000 posts of a 20 KB Dota 2 document from 8 clients at once
// over loopback, each timed from connect to the last byte of the reply. Reports the p50 and p99.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/gsi/listener.hpp"

namespace {

// Eight client threads share one prebuilt request and one loopback port, and each post runs on a
// connection of its own. A thread gathers its times locally and takes the shared mutex once, after
// its last post, so recording does not disturb the timing. The listener is started before the
// measured loop and serves all its iterations, while the threads are joined before their results
// are read. This token goes into the posted body and into the listener's target, so both must keep
// using the same constant.
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string dota_post() {
  std::string body = R"({"auth":{"token":")" + std::string(kToken) +
                     R"("},"hero":{"name":"npc_dota_hero_axe","health":500,"alive":true},"items":{)";
  // The comma after each slot is valid JSON only because "neutral0" follows the last one.
  for (int slot = 0; slot < 6; ++slot)
    body += "\"slot" + std::to_string(slot) + "\":{\"name\":\"item_blink\"},";
  body += R"("neutral0":{"name":"item_trinket"}},"map":{"pad":")";
  // The padding leaves room for the three closing characters, so the body comes to exactly 20480
  // bytes. The subtraction is unsigned: a prefix longer than 20477 bytes would wrap round to a
  // huge count.
  body += std::string(20 * 1024 - body.size() - 3, 'x') + "\"}}";
  return "POST /dota2 HTTP/1.1\r\nHost: 127.0.0.1:47811\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The time of one post, or nothing when it failed: no connection, or no whole reply. Failures are
// counted apart, so the percentiles are those of posts that were answered.
std::optional<double> post_once(std::uint16_t port, const std::string& request) {
  const auto began = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string_view rest = request;
  // One send may take only part of the request. A failed send just ends the loop, and the post is
  // then judged by the reply.
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  char buffer[256];
  std::string reply;
  // Stopping at the expected length, rather than at the peer's close, keeps the wait for that
  // close out of the time.
  while (reply.size() < zt::ai::gsi::kGsiReply.size()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply != zt::ai::gsi::kGsiReply) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

void posts_from_eight_clients(benchmark::State& state) {
  auto ai = std::make_shared<zt::ai::AiState>("/nonexistent");
  // Port 0 lets the system choose a free port, which is read back below.
  auto listener = zt::ai::gsi::GsiListener::start(0, zt::ai::gsi::GsiTarget{ai, std::string(kToken)});
  if (!listener) return state.SkipWithError("no listener");
  const std::uint16_t port = (*listener)->port();
  const std::string request = dota_post();
  for (auto _ : state) {
    std::vector<double> times;
    std::size_t failed = 0;
    std::mutex mutex;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        std::vector<double> mine;
        std::size_t lost = 0;
        for (int i = 0; i < 250; ++i) {
          if (auto took = post_once(port, request))
            mine.push_back(*took);
          else
            ++lost;
        }
        std::lock_guard lock(mutex);
        times.insert(times.end(), mine.begin(), mine.end());
        failed += lost;
      });
    }
    for (auto& client : clients) client.join();
    // Counters are assigned anew in each iteration, so the report shows those of the last one.
    state.counters["failed"] = static_cast<double>(failed);
    if (times.empty()) return state.SkipWithError("no post was answered");
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
  }
}
BENCHMARK(posts_from_eight_clients)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
