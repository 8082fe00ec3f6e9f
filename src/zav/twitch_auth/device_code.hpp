// Twitch's answer to the start of a device-code sign-in: the reply of `twitch_login`.
#pragma once

#include <cstdint>
#include <string>

namespace zt::twitch_auth {

struct DeviceCode {
  std::string user_code{};
  std::string verification_uri{};
  std::string device_code{};
  std::uint64_t interval = 5;       // seconds
  std::uint64_t expires_in = 1800;  // seconds
  friend bool operator==(const DeviceCode&, const DeviceCode&) = default;
};

}  // namespace zt::twitch_auth
