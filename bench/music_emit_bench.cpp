// emit_music_state to event-stream clients of the page server, from the call until the last client
// has the frame: with 100 queued items to 47 clients (one dock, 46 player pages), and the dock's emit
// (one dock, one player page) at 20, 1,000 and 10,000 queued items, whose growth must stay linear.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "music/http/server.hpp"
#include "music/snapshot.hpp"
#include "net/tcp.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using namespace std::chrono_literals;

// Binds a server on loopback, opens one event-stream reader thread per client, then emits once per
// iteration and waits until each reader has counted the new frame. The benchmark thread and the
// readers share only atomics: a frame counter per client, the count of connected clients and the
// stop flag. The queue is filled, the server attached and the first frame drained from each client
// before timing starts.
void run_emits(benchmark::State& state, std::uint64_t queued, int clients) {
  zt::platform::fake::FakePlatform fake;
  zt::platform::SystemClock clock;
  zt::config::SettingsStore settings{zt::records::Config{}, fake.root.path(), fake.sealer};
  auto music = zt::music::music_state_init(fake.folders, fake.clock);
  for (std::uint64_t n = 1; n <= queued; ++n) {
    zt::music::QueueItem item;
    item.n = n;
    item.id = "track-" + std::to_string(n);
    item.title = "A rather long song title number " + std::to_string(n);
    item.channel = "Some channel";
    item.by = "viewer" + std::to_string(n);
    item.duration = 200;
    music->queue.items.push_back(item);
  }
  zt::music::MusicContext context{settings, *music, clock, {}};
  zt::music::ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  zt::music::ServerHooks hooks;
  hooks.state_text = [] { return std::string(R"({"t":"state"})"); };
  hooks.player_page_opened = [] {};
  auto server = zt::music::bind_music_server({"pk", "dk"}, hooks, clock, options);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  // emit_music_state gets only the context, so the server has to be attached to the state that the
  // context refers to.
  music->server.set(*server);
  // The trailing empty line ends the request head, so a reader only puts its GET line in front.
  const std::string host = "Host: 127.0.0.1:" + std::to_string((*server)->port()) + "\r\n\r\n";

  const int kClients = clients;
  std::vector<std::atomic<int>> frames(kClients);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> connected{0};
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] {
      auto stream = std::move(*zt::net::TcpStream::connect("127.0.0.1", (*server)->port(), 2s));
      // Reader 0 is the dock and the others are player pages, so 47 clients give 1 + 46.
      const std::string target = i == 0 ? "/events?d=dk" : "/events?k=pk";
      (void)stream->write_all("GET " + target + " HTTP/1.1\r\n" + host, 2s);
      std::array<char, 65536> buffer;
      // A frame ends with an empty line; its JSON holds no line break. Each piece is scanned once, so
      // the reader's cost stays linear in the frame's size.
      bool after_newline = false;
      // Counted once the request is written, not answered; the waits below cover the server's
      // side.
      ++connected;
      while (!done.load()) {
        // The short limit brings an idle reader back to the stop flag.
        auto r = stream->read_some(buffer, 50ms);
        if (!r || r->kind == zt::net::ReadResult::Kind::closed) break;
        if (r->kind != zt::net::ReadResult::Kind::data) continue;
        const char* at = buffer.data();
        const char* end = buffer.data() + r->size;
        while (at < end) {
          const auto* newline =
              static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
          // The piece ends inside a line, so a newline that opens the next piece ends that line
          // and is no empty one.
          if (!newline) {
            after_newline = false;
            break;
          }
          // The flag outlives a piece: "data: x\n" and then "\n" in the next read still count as
          // one frame. The "\r\n\r\n" after the response headers doesn't count, because the "\r"
          // keeps newline away from at.
          if (after_newline && newline == at) {
            frames[i].fetch_add(1);
            after_newline = false;
          } else {
            after_newline = true;
          }
          at = newline + 1;
        }
      }
    });
  }
  while (connected.load() < kClients ||
         (*server)->player_page_count() < static_cast<std::size_t>(kClients - 1))
    std::this_thread::sleep_for(1ms);
  for (int i = 0; i < kClients; ++i) {
    while (frames[i].load() < 1) std::this_thread::sleep_for(1ms);  // the first state
  }
  // Counters are cumulative: one frame from connecting plus one per emit, so the first iteration
  // waits for 2 and the 200th for 201.
  int expected = 1;
  for (auto _ : state) {
    ++expected;
    zt::music::emit_music_state(context);
    // Waiting in turn still ends with the slowest client. Yielding keeps a sleep's granularity out
    // of the measured time.
    for (int i = 0; i < kClients; ++i) {
      while (frames[i].load() < expected) std::this_thread::yield();
    }
  }
  // Must precede the joins, as readers loop until they see it; they hold references to this
  // function's locals, so they must end before it returns.
  done = true;
  for (auto& t : readers) t.join();
  (*server)->stop();
  state.SetComplexityN(static_cast<std::int64_t>(queued));
}

void BM_EmitMusicState47Clients(benchmark::State& state) {
  run_emits(state, 100, 47);
}

void BM_DockEmit(benchmark::State& state) {
  run_emits(state, static_cast<std::uint64_t>(state.range(0)), 2);
}

BENCHMARK(BM_DockEmit)
    ->Arg(20)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Complexity(benchmark::oN);

BENCHMARK(BM_EmitMusicState47Clients)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
