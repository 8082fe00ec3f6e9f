// The page server's media ranges side by side with Debian's nginx on the same 50 MB file: 64 KiB
// ranges at random places, over 8 and then 48 connections at once, a new connection per request
// (the page server answers one request per connection, so nginx is asked to close too). Five
// repetitions of each, the two servers alternating (and taking turns at going first); the medians
// of requests/s, of each run's p50 and p99 latency (connect to last byte), and of the server's CPU
// time per request.
//
// Ours runs in this process: its CPU time is the process's less what the load threads used. nginx
// runs as one process (no master); its CPU time comes from /proc.
//
//   zt_bench_media_range [--seconds=2] [--repetitions=5]   (other arguments are ignored)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/nginx.hpp"
#include "music/http/server.hpp"
#include "platform/linux/system_clock.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The program writes one file of random bytes, serves it from two servers, and prints a table of
// medians with the ratio of their request rates. `main` sets up and alternates the servers,
// `measure` makes one timed run against one `Target`, and `one_request` carries out and checks a
// single exchange. A target without `cpu_seconds` is charged this process's CPU time less what the
// load threads counted for themselves, so other work in the process during a run would be charged
// to it too. Targets keep their order throughout, since the ratio takes index 0 as ours and 1 as
// nginx.
constexpr std::uint64_t kFileSize = 50'000'000;
constexpr std::uint64_t kRange = 64 * 1024;

struct Target {
  const char* name;
  std::uint16_t port;
  std::string path;                     // with its query
  std::function<double()> cpu_seconds;  // none: the server runs in this process
};

// A run in which no request succeeded keeps its zeros, with only `failed` filled in.
struct Run {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double cpu_us_per_request = 0;
  std::uint64_t failed = 0;
};

// User and system time of all threads of the process, including those that have ended, so it can
// be read after the load threads are joined.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread only, so each load thread has to read it for itself, before and after
// its work.
double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double pid_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  // The process name stands in parentheses and may itself hold spaces or a parenthesis, so fields
  // are counted from the last one.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  // The last field has no space after it and is never pushed; only earlier ones are needed.
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // `fields[0]` is field 3 of the line, so fields 14 and 15 are at 11 and 12. With 100 ticks a
  // second, 250 and 50 ticks make 3 seconds.
  return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// One request on a new connection: the whole 206 answer of `kRange` bytes read to the close.
bool one_request(std::uint16_t port, const std::string& request, std::vector<char>& buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The request must go out in one send; a short one counts as a failure. When connecting fails
  // nothing is sent, the read loop is skipped, and the socket is still closed.
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::size_t total = 0;
  std::size_t head_end = std::string::npos;
  while (ok) {
    const ssize_t got = ::recv(fd, buffer.data() + total, buffer.size() - total, 0);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
    if (head_end == std::string::npos) {
      const std::string_view seen(buffer.data(), total);
      // The search covers all bytes so far, so a blank line split between two reads is still
      // found.
      head_end = seen.find("\r\n\r\n");
      if (head_end != std::string::npos && !seen.starts_with("HTTP/1.1 206")) ok = false;
    }
    // A full buffer means the answer is too long. Going on would ask for zero bytes, and the 0
    // returned would look like the peer's close.
    if (total == buffer.size()) ok = false;
  }
  ::close(fd);
  // The 4 is the blank line's own length: with `head_end` at 300, the total must be 300 + 4 +
  // 65536 = 65840. A body cut short or too long fails here.
  return ok && head_end != std::string::npos && total - head_end - 4 == kRange;
}

// Each thread sends its next request only after the last one has ended, so at most `connections`
// requests are open at once, and a slower server simply receives fewer.
Run measure(const Target& target, int connections, std::chrono::duration<double> length) {
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::vector<double> load_cpu(static_cast<std::size_t>(connections), 0);
  std::atomic<std::uint64_t> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      // The seed depends only on the thread's number, so both servers, in every run, get the same
      // sequence of ranges from a given thread.
      std::mt19937_64 random(static_cast<std::uint64_t>(i) * 7919 + 1);
      // The range itself plus room for the response head.
      std::vector<char> buffer(kRange + 4096);
      auto& mine = latencies[static_cast<std::size_t>(i)];
      // Reserved before the start signal, so that growing the vector does not disturb the run.
      mine.reserve(200000);
      while (!go.load()) std::this_thread::yield();
      const double cpu_before = thread_cpu_seconds();
      while (!done.load()) {
        // Starts are multiples of 4096. The division gives 12191, so the highest start is 12190 *
        // 4096 = 49930240, and its range ends at 49995775, inside the file.
        const std::uint64_t start = (random() % ((kFileSize - kRange) / 4096)) * 4096;
        // The end of a byte range is inclusive, hence the -1: a start of 4096 asks for 4096-69631.
        // The text is built before the clock starts.
        const std::string request = "GET " + target.path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.port) +
                                    "\r\nRange: bytes=" + std::to_string(start) + "-" +
                                    std::to_string(start + kRange - 1) + "\r\nConnection: close\r\n\r\n";
        const auto began = Clock::now();
        if (!one_request(target.port, request, buffer)) {
          ++failed;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
      }
      load_cpu[static_cast<std::size_t>(i)] = thread_cpu_seconds() - cpu_before;
    });
  }
  // Both starting values are read before the threads are let go, so no request's work is missed.
  const double process_before = process_cpu_seconds();
  const double server_before = target.cpu_seconds ? target.cpu_seconds() : 0;
  const auto began = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(length);
  done.store(true);
  for (auto& t : threads) t.join();
  // Measured up to the joins instead of using `length`, because requests under way when `done` is
  // set still finish and are counted.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  double server_cpu = 0;
  if (target.cpu_seconds) {
    server_cpu = target.cpu_seconds() - server_before;
  } else {
    // Ours: the whole process less the load threads.
    double load = 0;
    for (double c : load_cpu) load += c;
    // Valid only after the joins, when every thread has stored its share in `load_cpu`.
    server_cpu = process_cpu_seconds() - process_before - load;
  }
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Run run;
  run.failed = failed.load();
  if (all.empty()) return run;
  run.requests_per_second = static_cast<double>(all.size()) / seconds;
  run.p50_ms = all[all.size() / 2];
  run.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  run.cpu_us_per_request = server_cpu * 1e6 / static_cast<double>(all.size());
  return run;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper middle value:
// 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  int repetitions = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--seconds=")) seconds = std::stod(arg.substr(10));
    // At least one repetition, so each median has a value to take.
    if (arg.starts_with("--repetitions=")) repetitions = std::max(1, std::stoi(arg.substr(14)));
  }

  // `mkdtemp` replaces the X's in place, so this has to be a writable array.
  char folder[] = "/tmp/zt-media-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::filesystem::path root = folder;
  const std::filesystem::path file = root / "1.webm";
  {
    // The stream's scope ends before the servers start, so the file is flushed and closed by then.
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::uint64_t written = 0; written < kFileSize;) {
      for (auto& word : block) word = random();
      // A block is 524288 bytes, so 95 full blocks are written and this cuts the last to 192640.
      const auto bytes = std::min<std::uint64_t>(kFileSize - written, block.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
      written += bytes;
    }
  }
  // `mkdtemp` makes the folder for its owner alone; this lets a server process running as another
  // user reach the file.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);

  zt::platform::SystemClock clock;
  zt::music::ServerOptions options;
  // With both ends 0 the system chooses the port, which is read back with `port()`.
  options.first_port = 0;
  options.last_port = 0;
  zt::music::ServerHooks hooks{
      .media_file = [&](std::uint64_t n) -> std::optional<std::filesystem::path> {
        if (n == 1) return file;
        return std::nullopt;
      },
      .state_text = [] { return std::string("{}"); },
      .report_from_page = [](std::string) {},
      .player_page_opened = [] {},
      .control = [](std::string) -> std::expected<void, std::string> { return {}; },
      .asset = [](std::string_view) -> std::optional<zt::music::Asset> { return std::nullopt; },
      .roulette_opening = [] { return std::string("{}"); },
  };
  auto server = zt::music::bind_music_server({"pk", "dk"}, hooks, clock, options);
  if (!server) {
    std::fprintf(stderr, "media_range_bench: %s\n", server.error().c_str());
    return 1;
  }
  {
    // This inner scope ends the nginx object's life before the folder is removed.
    zt::fakes::NginxServer nginx(root);
    const pid_t nginx_pid = nginx.pid();
    std::vector<Target> targets = {
        {"ours", (*server)->port(), "/media/1?k=pk", {}},
        {"nginx", static_cast<std::uint16_t>(nginx.port()), "/1.webm",
         [nginx_pid] { return pid_cpu_seconds(nginx_pid); }},
    };
    // Both read the file once into the page cache, and both servers are warm.
    for (const auto& t : targets) (void)measure(t, 8, std::chrono::milliseconds(500));

    std::printf("64 KiB ranges of a 50 MB file, a new connection per request; medians of %d runs of %.1f s\n",
                repetitions, seconds);
    std::printf("%-6s %5s %12s %9s %9s %12s %8s\n", "server", "conns", "requests/s", "p50 ms", "p99 ms",
                "cpu us/req", "failed");
    for (int connections : {8, 48}) {
      std::vector<std::vector<Run>> runs(targets.size());
      for (int rep = 0; rep < repetitions; ++rep) {
        for (std::size_t k = 0; k < targets.size(); ++k) {
          // Rotates the order: repetition 0 runs targets 0, 1 and repetition 1 runs 1, 0, so
          // neither always goes first.
          const std::size_t which = (k + static_cast<std::size_t>(rep)) % targets.size();
          runs[which].push_back(measure(targets[which], connections, std::chrono::duration<double>(seconds)));
        }
      }
      std::vector<double> rates;
      for (std::size_t k = 0; k < targets.size(); ++k) {
        std::vector<double> rps, p50, p99, cpu;
        std::uint64_t failed = 0;
        for (const Run& r : runs[k]) {
          // Each column gets its own median, so the figures in one printed row may come from
          // different runs.
          rps.push_back(r.requests_per_second);
          p50.push_back(r.p50_ms);
          p99.push_back(r.p99_ms);
          cpu.push_back(r.cpu_us_per_request);
          // Failures are summed over the repetitions, so a single bad run still shows.
          failed += r.failed;
        }
        rates.push_back(median(rps));
        std::printf("%-6s %5d %12.0f %9.3f %9.3f %12.1f %8llu\n", targets[k].name, connections, median(rps),
                    median(p50), median(p99), median(cpu), static_cast<unsigned long long>(failed));
      }
      std::printf("ours/nginx requests/s over %d connections: %.2f\n", connections,
                  rates[1] > 0 ? rates[0] / rates[1] : 0.0);
    }
  }
  (*server)->stop();
  std::error_code ec;
  // With the error code, a failed removal does not throw or change the exit status.
  std::filesystem::remove_all(root, ec);
  return 0;
}
