// The shared, long-lived HTTP clients: one per total time-out for the program's own requests to the
// maker's service, and one for the Twitch sign-in. Each keeps its connection pool for the life of
// the process; callers hold the shared_ptr for as long as they use it.
//
// Set-up makes one HttpClients and hands it to the services that send requests; tests make their own
// with the test certificate authority's roots.
//
// Thread rules: every member may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "shared/http/client.hpp"

namespace zt::http {

// "zav-tiller/<program version>".
[[nodiscard]] std::string_view user_agent();

struct ClientDefaults {
  std::string user_agent{http::user_agent()};
  // Tests only (see ClientSettings::ca_file).
  std::string ca_file;
  // The end's stop, given to every client made here.
  std::stop_token stop{};
};

class HttpClients {
 public:
  explicit HttpClients(ClientDefaults defaults = {});

  // The client for requests of total time-out `total`; its connect time-out is `total` when that is
  // under 10 s, else 10 s. Concurrent first calls for one value get the same client.
  [[nodiscard]] std::shared_ptr<const Client> build_http_client(std::chrono::nanoseconds total);

  // The Twitch sign-in client: total time-out 15 s, no connect time-out of its own, and not the
  // end's stop (its requests end at the end's Twitch deadline instead, through TwitchApi).
  [[nodiscard]] std::shared_ptr<const Client> twitch_auth_http_client();

 private:
  ClientDefaults defaults_;
  std::mutex mutex_;
  std::map<std::chrono::nanoseconds, std::shared_ptr<const Client>> by_total_;
  std::shared_ptr<const Client> twitch_auth_;
};

}  // namespace zt::http
