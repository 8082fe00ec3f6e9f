// Where the program's outside services are: Twitch, DonationAlerts and the maker's own service and
// web site. One `Endpoints` is built at start from the build settings (CMake cache variables, see
// src/app/CMakeLists.txt) and handed down by set-up; every component takes the address it needs as a
// parameter, so tests point the same code at loopback fakes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zt::app {

struct Endpoints {
  // Twitch's identity host (device code, token, validation), without a trailing '/'.
  std::string twitch_id_url;
  // Twitch's API base, with its trailing '/'.
  std::string twitch_helix_url;
  // Twitch's EventSub WebSocket.
  std::string twitch_eventsub_url;
  // Twitch chat (IRC) over WebSocket.
  std::string twitch_irc_url;
  // DonationAlerts' public Socket.IO host (wss on the port below).
  std::string donation_alerts_host;
  std::uint16_t donation_alerts_port = 443;
  // The maker's web service, without a trailing '/'.
  std::string maker_service_url;
  // The maker's web site: every "https://<host>/..." page may be opened.
  std::string maker_web_host;
  // The maker's contact page, opened only as exactly this address.
  std::string maker_contact_url;
  // The Twitch application id the program signs in with unless the streamer set their own.
  std::string twitch_client_id;
  // The update manifest (https://<maker web host>/stream/latest.json) and the minisign public key its
  // installers are signed with.
  std::string update_url;
  std::string update_public_key;
  // The loopback port the games post their state to (the listener and the games' config files).
  // The program's tests move it off the one every installed copy uses.
  static constexpr std::uint16_t kDefaultGsiPort = 47811;
  std::uint16_t gsi_port = kDefaultGsiPort;
  // The page server's one port; 0 takes the first free one of its fixed range, as the program does.
  // The program's tests give it a port of its own, off the range a running copy uses.
  std::uint16_t page_port = 0;
  // Tests only: a PEM file of the roots to trust instead of the system's, for every HTTPS and WSS
  // connection above. Empty in the program.
  std::string ca_file;
  // Tests only: the one name server ("127.0.0.1:5353") every name lookup asks instead of the
  // system's. Empty in the program.
  std::string dns_server;
};

// The addresses the program was built with.
[[nodiscard]] Endpoints built_in_endpoints();

// `base` with the fields a JSON object names replaced (the keys are the field names above; an
// unknown key or a value of the wrong type is refused with "start.bad_endpoints" {error}).
[[nodiscard]] Result<Endpoints> endpoints_with_overrides(Endpoints base, std::string_view json_text);

// The endpoints for this run: the built-in ones, unless the environment variable ZT_TEST_ENDPOINTS
// names a file with overrides (the program's own tests point it at their fakes this way).
// Fails with "start.bad_endpoints" {error} when that file cannot be read or parsed.
[[nodiscard]] Result<Endpoints> load_endpoints();

}  // namespace zt::app
