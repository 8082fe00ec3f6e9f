/*
 * Thins the outcomes of many requests into few log lines; last_down_ holds both the time of the
 * last "down" notice and the fact that a "back" is owed.
 */
#include "shared/http/notices.hpp"

#include "zav/i18n/i18n.hpp"

namespace zt::http {
namespace {

constexpr std::chrono::seconds kQuietAfterNotice{300};

}  // namespace

ServiceNotices::ServiceNotices(Now now) : now_(std::move(now)) {}

void ServiceNotices::notice_server_down(const LogFunction& log, std::string_view error) {
  std::lock_guard guard(mutex_);
  const auto now = now_();
  if (last_down_ && now - *last_down_ < kQuietAfterNotice) return;
  last_down_ = now;
  log("error", i18n::tr("server.down", {{"error", error}}));
}

void ServiceNotices::notice_server_back(const LogFunction& log) {
  std::optional<std::chrono::steady_clock::time_point> was_down;
  {
    std::lock_guard guard(mutex_);
    // Emptying it under the lock gives the "back" line to one caller and lets the next failure log
    // at once.
    was_down.swap(last_down_);
  }
  if (was_down) log("info", i18n::tr("server.back"));
}

}  // namespace zt::http
