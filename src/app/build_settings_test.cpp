/*
 * Checks the built-in addresses against literal values, then the overrides laid over them, both
 * accepted and refused. The overrides are passed as text straight to the parsing function, so no
 * file or environment variable is involved.
 */
#include "app/build_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt::app {
namespace {

TEST(BuildSettings, TheBuiltInAddressesAreTheServicesPublicOnesAndAClientIdOfTwitchsForm) {
  const Endpoints built = built_in_endpoints();
  EXPECT_EQ(built.twitch_id_url, "https://id.twitch.tv");
  EXPECT_EQ(built.twitch_helix_url, "https://api.twitch.tv/helix/");
  EXPECT_EQ(built.twitch_eventsub_url, "wss://eventsub.wss.twitch.tv/ws");
  EXPECT_EQ(built.twitch_irc_url, "wss://irc-ws.chat.twitch.tv");
  EXPECT_EQ(built.donation_alerts_host, "socket.donationalerts.ru");
  EXPECT_EQ(built.donation_alerts_port, 443);
  EXPECT_EQ(built.gsi_port, 47811);
  EXPECT_EQ(built.page_port, 0);  // the page server's own range
  EXPECT_TRUE(built.ca_file.empty());
  // Only the form is checked, 30 lower-case letters or digits, so a build with another id of that
  // form passes as well.
  ASSERT_EQ(built.twitch_client_id.size(), 30u);
  EXPECT_TRUE(std::ranges::all_of(built.twitch_client_id,
                                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }));
}

TEST(BuildSettings, OverridesReplaceOnlyTheFieldsTheyName) {
  auto changed = endpoints_with_overrides(
      built_in_endpoints(),
      R"({"twitch_id_url": "https://127.0.0.1:4000", "donation_alerts_port": 4001, "gsi_port": 4002, "page_port": 4003, "ca_file": "/tmp/ca.pem"})");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->twitch_id_url, "https://127.0.0.1:4000");
  EXPECT_EQ(changed->donation_alerts_port, 4001);
  EXPECT_EQ(changed->gsi_port, 4002);
  EXPECT_EQ(changed->page_port, 4003);
  EXPECT_EQ(changed->ca_file, "/tmp/ca.pem");
  // A field the JSON does not name keeps its built-in value.
  EXPECT_EQ(changed->twitch_helix_url, built_in_endpoints().twitch_helix_url);
}

TEST(BuildSettings, OverridesThatCannotBeMeantAreRefused) {
  // In order: an unknown key, a number for a text field, port 0, a port above 65535, a port given
  // as text, a negative port, page_port set to its own default of 0, an array in place of an
  // object, and JSON that breaks off.
  for (const char* text :
       {R"({"twitch_id": "x"})", R"({"twitch_id_url": 5})", R"({"donation_alerts_port": 0})",
        R"({"donation_alerts_port": 70000})", R"({"donation_alerts_port": "443"})", R"({"gsi_port": -1})",
        R"({"page_port": 0})", "[]", "{"}) {
    auto changed = endpoints_with_overrides(built_in_endpoints(), text);
    ASSERT_FALSE(changed.has_value()) << text;
    // The same key is expected whether the text failed to parse or a field was refused.
    EXPECT_EQ(changed.error().key, "start.bad_endpoints") << text;
  }
}

}  // namespace
}  // namespace zt::app
