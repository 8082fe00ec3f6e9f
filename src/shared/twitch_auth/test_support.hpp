// Twitch on loopback for the tests of this folder: the fake with its certificate authority, a
// Twitch client that trusts it, short poll waits, and a keyring in a folder of the test's own.
#pragma once

#include <chrono>
#include <memory>

#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/keyring/keyring.hpp"
#include "shared/twitch_auth/twitch_api.hpp"

namespace zt::twitch_auth::testing {

struct TwitchOnLoopback {
  explicit TwitchOnLoopback(std::chrono::milliseconds timeout = std::chrono::seconds(15))
      : api{.client = std::make_shared<const http::Client>(
                http::ClientSettings{.user_agent = "zav-tiller/test",
                                     .total_timeout = timeout,
                                     .ca_file = certificates.ca_file.string()}),
            .id_url = twitch.id_url(),
            .helix_url = twitch.helix_url(),
            .clock = &clock,
            // One "second" of the poll is 20 ms, its steps 2 ms.
            .poll = {.second = std::chrono::milliseconds(20), .step = std::chrono::milliseconds(2)}} {}

  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  platform::SystemClock clock;
  TwitchApi api;
  platform::fake::TempDir folder;
  platform::fake::FakeSealer sealer;
  keyring::Keyring keyring{folder.path(), clock, sealer};
};

}  // namespace zt::twitch_auth::testing
