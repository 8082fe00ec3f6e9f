// Sequential authorised Helix GETs through the shared Twitch client to a loopback HTTPS fake: what
// one request costs once the connection is open and reused (TLS set-up is paid by the first only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/twitch_auth/helix.hpp"

namespace zt::twitch_auth {
namespace {

// Starts a loopback server with test certificates, points one client at it, and times 200 GETs in
// a row per iteration. The client and the tokens are made once before the loop, so the iterations
// share them, and `auth` carries the same pair that was given to `accept`. `api` keeps a pointer
// to the clock, which must therefore outlive it.
void HelixGet200Sequential(benchmark::State& state) {
  const fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch(certificates);
  twitch.accept("a1", "r1");
  platform::SystemClock clock;
  const TwitchApi api{.client = std::make_shared<const http::Client>(
                          http::ClientSettings{.user_agent = "bench",
                                               .total_timeout = std::chrono::seconds(15),
                                               .ca_file = certificates.ca_file.string()}),
                      .id_url = twitch.id_url(),
                      .helix_url = twitch.helix_url(),
                      .clock = &clock,
                      .poll = {}};
  records::Auth auth{
      .access = "a1", .refresh = "r1", .broadcaster_id = "4711", .login = "l", .scopes = {}, .shared = false};
  for (auto _ : state) {
    std::vector<double> each_ms;
    each_ms.reserve(200);
    for (int i = 0; i < 200; ++i) {
      const auto started = std::chrono::steady_clock::now();
      auto body = twitch_request(api, nullptr, "cid", auth, "GET", "users");
      each_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      if (!body) state.SkipWithError("a request failed");
    }
    // Puts at index 100 the value a full sort would put there, the upper of the two middle ones of
    // 200. A single slow first request therefore hardly moves the result.
    std::nth_element(each_ms.begin(), each_ms.begin() + 100, each_ms.end());
    // Overwritten by each iteration, so the last one is reported.
    state.counters["median_ms"] = each_ms[100];
  }
}
BENCHMARK(HelixGet200Sequential)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zt::twitch_auth
BENCHMARK_MAIN();
