/*
 * Puts together the service addresses for one run. load_endpoints starts from the values compiled
 * in as macros and, when the environment names a file, lays the fields of its JSON object over
 * them. The overrides are applied to a copy passed by value, so a refused file gives an error and
 * never a half-changed set. Failures all leave through one helper, so they share a key and differ
 * in their error text.
 */
#include "app/build_settings.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/build_settings_values.hpp"
#include "codec/json/parse.hpp"

namespace zt::app {

// gsi_port and page_port are not set here and keep the defaults of the struct, 47811 and 0.
// Designated initializers must follow the order of declaration, so a new field goes in at the same
// place as in the struct.
Endpoints built_in_endpoints() {
  return Endpoints{
      .twitch_id_url = ZT_TWITCH_ID_URL,
      .twitch_helix_url = ZT_TWITCH_HELIX_URL,
      .twitch_eventsub_url = ZT_TWITCH_EVENTSUB_URL,
      .twitch_irc_url = ZT_TWITCH_IRC_URL,
      .donation_alerts_host = ZT_DONATION_ALERTS_HOST,
      .donation_alerts_port = 443,
      .maker_service_url = ZT_MAKER_SERVICE_URL,
      .maker_web_host = ZT_MAKER_WEB_HOST,
      .maker_contact_url = ZT_MAKER_CONTACT_URL,
      .twitch_client_id = ZT_TWITCH_CLIENT_ID,
      .update_url = ZT_UPDATE_URL,
      .update_public_key = ZT_UPDATE_PUBLIC_KEY,
      .ca_file = {},
      .dns_server = {},
  };
}

namespace {

std::unexpected<Fail> bad(std::string error) {
  return fail("start.bad_endpoints", {{"error", std::move(error)}});
}

}  // namespace

Result<Endpoints> endpoints_with_overrides(Endpoints base, std::string_view json_text) {
  auto parsed = json::parse_json(json_text);
  if (!parsed) return bad(parsed.error().message);
  if (!parsed->is_object()) return bad("not an object");
  struct TextField {
    std::string_view name;
    std::string Endpoints::*field;
  };
  // Ties each JSON key to the member it fills. A new text field can be overridden only once it has
  // a row here; until then its key is refused as unknown.
  static constexpr TextField kText[] = {
      {"twitch_id_url", &Endpoints::twitch_id_url},
      {"twitch_helix_url", &Endpoints::twitch_helix_url},
      {"twitch_eventsub_url", &Endpoints::twitch_eventsub_url},
      {"twitch_irc_url", &Endpoints::twitch_irc_url},
      {"donation_alerts_host", &Endpoints::donation_alerts_host},
      {"maker_service_url", &Endpoints::maker_service_url},
      {"maker_web_host", &Endpoints::maker_web_host},
      {"maker_contact_url", &Endpoints::maker_contact_url},
      {"twitch_client_id", &Endpoints::twitch_client_id},
      {"update_url", &Endpoints::update_url},
      {"update_public_key", &Endpoints::update_public_key},
      {"ca_file", &Endpoints::ca_file},
      {"dns_server", &Endpoints::dns_server},
  };
  for (const auto& [key, value] : parsed->as_object()) {
    if (key == "donation_alerts_port" || key == "gsi_port" || key == "page_port") {
      // The kind is checked before the number is read, which turns away "443" and -1. The upper
      // limit has to come before the cast: 70000 would otherwise wrap to 4464. Zero is refused
      // even for page_port, where it is the default.
      if (value.kind() != json::Kind::unsigned_int || value.as_unsigned() == 0 || value.as_unsigned() > 65535)
        return bad(key + " is not a port");
      const auto port = static_cast<std::uint16_t>(value.as_unsigned());
      if (key == "gsi_port")
        base.gsi_port = port;
      else if (key == "page_port")
        base.page_port = port;
      else
        base.donation_alerts_port = port;
      continue;
    }
    const TextField* found = nullptr;
    for (const auto& text : kText) {
      if (text.name == key) found = &text;
    }
    // Refusing an unknown key makes a misspelt name fail at once instead of leaving the built-in
    // address in use.
    if (found == nullptr) return bad("unknown key " + key);
    if (!value.is_string()) return bad(key + " is not a string");
    base.*(found->field) = value.as_string();
  }
  return base;
}

Result<Endpoints> load_endpoints() {
  Endpoints endpoints = built_in_endpoints();
  const char* file = std::getenv("ZT_TEST_ENDPOINTS");
  // A variable that is set but empty counts as not set.
  if (file == nullptr || *file == '\0') return endpoints;
  std::ifstream in(file, std::ios::binary);
  // A file that was named but cannot be opened is an error; falling back would quietly send a test
  // to the built-in services.
  if (!in) return bad(std::string("cannot read ") + file);
  std::ostringstream text;
  text << in.rdbuf();
  return endpoints_with_overrides(std::move(endpoints), text.str());
}

}  // namespace zt::app
