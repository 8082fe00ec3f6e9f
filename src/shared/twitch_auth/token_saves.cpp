/*
 * Compares and replaces the last cause under one lock, so when several threads meet the same cause
 * in a row, one gets the line to tell.
 */
#include "shared/twitch_auth/token_saves.hpp"

#include "zav/i18n/i18n.hpp"

namespace zt::twitch_auth {

std::optional<std::string> token_save_line(TokenSaveReport& report, const Status& saved) {
  std::string cause = saved ? std::string() : i18n::tr(saved.error());
  {
    std::lock_guard lock(report.mutex);
    if (cause == report.last_cause) return std::nullopt;
    report.last_cause = cause;
  }
  if (cause.empty()) return std::nullopt;
  return i18n::tr("points.token_not_saved", {{"error", std::move(cause)}});
}

}  // namespace zt::twitch_auth
