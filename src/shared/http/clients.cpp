#include "shared/http/clients.hpp"

#include <algorithm>

namespace zt::http {
namespace {

constexpr std::chrono::seconds kMaxConnect{10};
constexpr std::chrono::seconds kTwitchAuthTotal{15};

// libcurl counts milliseconds; a sub-millisecond remainder still bounds the request.
Millis to_millis_rounding_up(std::chrono::nanoseconds d) {
  return std::chrono::ceil<Millis>(d);
}

}  // namespace

std::string_view user_agent() {
  return "zav-tiller/" ZT_PROGRAM_VERSION;
}

HttpClients::HttpClients(ClientDefaults defaults) : defaults_(std::move(defaults)) {}

std::shared_ptr<const Client> HttpClients::build_http_client(std::chrono::nanoseconds total) {
  // Held while building, so two first requests for one time-out cannot make two clients.
  std::lock_guard guard(mutex_);
  auto& slot = by_total_[total];
  if (!slot) {
    const std::chrono::nanoseconds connect = std::min<std::chrono::nanoseconds>(total, kMaxConnect);
    slot = std::make_shared<const Client>(ClientSettings{
        .user_agent = defaults_.user_agent,
        .total_timeout = to_millis_rounding_up(total),
        .connect_timeout = to_millis_rounding_up(connect),
        .ca_file = defaults_.ca_file,
        .stop = defaults_.stop,
    });
  }
  return slot;
}

std::shared_ptr<const Client> HttpClients::twitch_auth_http_client() {
  std::lock_guard guard(mutex_);
  if (!twitch_auth_) {
    twitch_auth_ = std::make_shared<const Client>(ClientSettings{
        .user_agent = defaults_.user_agent,
        .total_timeout = kTwitchAuthTotal,
        .connect_timeout = Millis{0},
        .ca_file = defaults_.ca_file,
        // Not the end's stop: the end's own Twitch work (refunds, fulfilments, the rewards' pause)
        // runs on after it, to the end's Twitch deadline that every Twitch request observes.
        .stop = {},
    });
  }
  return twitch_auth_;
}

}  // namespace zt::http
