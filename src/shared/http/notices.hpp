// Telling the streamer in the log when the maker's service stops answering and when it answers
// again, without a line per failed request while it stays down.
//
// Thread rules: any thread; two workers failing at once log one notice between them.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zt::http {

// The application's log function: (kind, text).
using LogFunction = std::function<void(std::string_view kind, std::string_view text)>;

class ServiceNotices {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  explicit ServiceNotices(Now now = [] { return std::chrono::steady_clock::now(); });

  // After each failed request to the maker's service: "server.down" {error}, at most once per 5
  // minutes while it stays down. The log call runs with the notice lock held.
  void notice_server_down(const LogFunction& log, std::string_view error);
  // After each successful request: "server.back" once, if a "down" notice is standing.
  void notice_server_back(const LogFunction& log);

 private:
  Now now_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_down_;
};

}  // namespace zt::http
