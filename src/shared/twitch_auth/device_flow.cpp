/*
 * Signs a user in by device code and renews access tokens, with form posts to the identity host
 * whose JSON answers become records. The DeviceCode from twitch_device_start goes into
 * twitch_device_poll, which waits, asks and, once a token is granted, looks the user up through
 * Helix for the identity fields. twitch_refresh posts to the same token path and shares
 * token_from_answer, but makes no look-up, so its token has no user id, login or name. Nothing is
 * kept here between calls; refused refresh tokens are remembered in `api.refused`.
 */
#include "shared/twitch_auth/device_flow.hpp"

#include "codec/json/parse.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "shared/twitch_auth/time_stamps.hpp"

namespace zt::twitch_auth {
namespace {

constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The path is appended to the base as it stands, so it must bring its own leading slash. The body
// must already be form-encoded, as form_body leaves it.
http::Request form_post(const TwitchApi& api, std::string_view path, std::string body) {
  http::Request request;
  request.method = "POST";
  request.url = api.id_url + std::string(path);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(body);
  return request;
}

// A missing member and one of another type both read as empty: `"user_code":7` gives "". Where
// presence itself matters, callers ask has_string first.
std::string text_member(const json::Value& object, std::string_view name) {
  const json::Value* found = object.find(name);
  return found && found->is_string() ? found->as_string() : std::string();
}

// Only an unsigned integer counts. -1 and 1.5 yield nullopt just like a missing member, so the
// caller's default applies.
std::optional<std::uint64_t> count_member(const json::Value& object, std::string_view name) {
  const json::Value* found = object.find(name);
  if (found && found->kind() == json::Kind::unsigned_int) return found->as_unsigned();
  return std::nullopt;
}

// The token members of a token answer; login, user id and name are the look-up's.
TwitchToken token_from_answer(const TwitchApi& api, const json::Value& answer) {
  TwitchToken token;
  token.access = text_member(answer, "access_token");
  token.refresh = text_member(answer, "refresh_token");
  // Elements that are not strings are skipped, so ["chat:read",5,"bits:read"] gives two scopes. A
  // `scope` that is not an array leaves the list empty.
  if (const json::Value* scope = answer.find("scope"); scope && scope->is_array()) {
    for (const json::Value& element : scope->as_array()) {
      if (element.is_string()) token.scopes.push_back(element.as_string());
    }
  }
  // The answer counts from now, the token stores Unix seconds: 100 received at 5000 is kept as
  // 5100. Without a lifetime `expires` stays 0.
  if (const auto expires_in = count_member(answer, "expires_in"))
    token.expires = unix_now_secs(*api.clock) + *expires_in;
  return token;
}

// Drops the parser's error, for callers that treat every unreadable body alike.
// twitch_device_start parses directly because it reports that error.
std::optional<json::Value> parsed(std::string_view body) {
  auto value = json::parse_json(body);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool has_string(const json::Value& value, std::string_view name) {
  const json::Value* found = value.find(name);
  return found && found->is_string();
}

}  // namespace

Result<DeviceCode> twitch_device_start(const TwitchApi& api, std::string_view client_id,
                                       std::string_view scopes) {
  const http::Response answer = ZT_TRY(send_to_twitch(
      api, form_post(api, "/oauth2/device", form_body({{"client_id", client_id}, {"scopes", scopes}}))));
  auto value = json::parse_json(answer.body);
  if (!value) return fail("twitch.bad_answer", {{"error", value.error().message}});
  // The HTTP status is not consulted: a string `message` makes the answer a refusal, even beside a
  // device code.
  if (has_string(*value, "message"))
    return fail("twitch.says", {{"message", text_member(*value, "message")}});
  DeviceCode code;
  code.user_code = text_member(*value, "user_code");
  code.verification_uri = text_member(*value, "verification_uri");
  code.device_code = text_member(*value, "device_code");
  // The default covers a missing or unusable number only. An interval of 0 is kept here and raised
  // to 1 by the poll.
  code.interval = count_member(*value, "interval").value_or(5);
  code.expires_in = count_member(*value, "expires_in").value_or(1800);
  return code;
}

Result<TwitchToken> twitch_device_poll(const TwitchApi& api, std::string_view client_id,
                                       const DeviceCode& code, std::string_view scopes,
                                       const std::function<bool()>& keep_going) {
  platform::Clock& clock = *api.clock;
  // The cap of ten years, 315,360,000 seconds, keeps the cast to a signed number in range whatever
  // lifetime the answer named.
  const std::uint64_t lifetime = std::min<std::uint64_t>(code.expires_in, 10u * 365 * 24 * 3600);
  const platform::MonotonicTime deadline =
      clock.now() + api.poll.second * static_cast<std::int64_t>(lifetime);
  // The starting interval is held within 1 to 3600 seconds: 0 would poll without a pause, and 7200
  // becomes 3600.
  std::uint64_t interval = code.interval == 0 ? 1 : std::min<std::uint64_t>(code.interval, 3600);
  // With a second of 1000 ms and a step of 250 ms this is 4. A step longer than the second would
  // divide to 0 and remove the wait, hence the minimum of 1.
  const std::int64_t steps_per_second = std::max<std::int64_t>(api.poll.second / api.poll.step, 1);
  const std::string body = form_body({{"client_id", client_id},
                                      {"device_code", code.device_code},
                                      {"scopes", scopes},
                                      {"grant_type", kDeviceGrant}});
  while (true) {
    // The deadline is tested only here, so a wait begun before it runs to its end and is followed
    // by one more request.
    if (clock.now() >= deadline || !keep_going()) return fail("twitch.login_timeout");
    const std::int64_t steps = static_cast<std::int64_t>(interval) * steps_per_second;
    // Sleeping in short steps lets a stop take effect within one step: 5 seconds at 4 steps each
    // ask `keep_going` 20 times.
    for (std::int64_t i = 0; i < steps; ++i) {
      if (!keep_going()) return fail("twitch.login_cancelled");
      clock.sleep_for(api.poll.step);
    }
    Result<http::Response> answer = send_to_twitch(api, form_post(api, "/oauth2/token", body));
    if (!answer) continue;  // the next cycle asks again
    std::optional<json::Value> value = parsed(answer->body);
    if (!value) continue;
    // The token decides, not the status: an answer of 400 that carries an access token still signs
    // in.
    if (has_string(*value, "access_token")) {
      TwitchToken token = token_from_answer(api, *value);
      // The look-up's status is not judged: a refused look-up still signs in, without a name.
      const HelixAnswer user = ZT_TRY(twitch_helix_request(api, client_id, token.access, "GET", "users"));
      // The array must be known to hold an element before front() is called. Otherwise the three
      // identity fields stay empty.
      if (const json::Value* data = user.body.find("data");
          data && data->is_array() && !data->as_array().empty()) {
        const json::Value& first = data->as_array().front();
        token.user_id = text_member(first, "id");
        token.login = text_member(first, "login");
        token.name = text_member(first, "display_name");
      }
      return token;
    }
    if (!has_string(*value, "message")) continue;
    const std::string message = text_member(*value, "message");
    if (message == "authorization_pending") continue;
    if (message == "slow_down") {
      // The increase lasts for the rest of the poll and adds up: from 1, two such answers give
      // waits of 6 and then 11 seconds.
      interval += 5;
      continue;
    }
    // A code Twitch no longer knows ends with the same key as the deadline, so both read as one
    // outcome to the caller.
    if (message == "invalid device code") return fail("twitch.login_timeout");
    return fail("twitch.says", {{"message", message}});
  }
}

Result<TwitchToken> twitch_refresh(const TwitchApi& api, std::string_view client_id,
                                   std::string_view refresh_token) {
  // A refresh Twitch has refused once stays refused: no second request for it.
  if (refresh_refused(api, refresh_token)) return fail("twitch.login_expired");
  const http::Response answer =
      ZT_TRY(send_to_twitch(api, form_post(api, "/oauth2/token",
                                           form_body({{"client_id", client_id},
                                                      {"grant_type", "refresh_token"},
                                                      {"refresh_token", refresh_token}}))));
  std::optional<json::Value> value = parsed(answer.body);
  // Stricter than the poll: a token in an answer outside 2xx is not accepted here.
  if (!answer.is_success() || !value || !has_string(*value, "access_token")) {
    // 400 and 401 are Twitch's word that the refresh token is dead; other answers may pass.
    if ((answer.status == 400 || answer.status == 401) && api.refused && !refresh_token.empty())
      api.refused->add(refresh_token);
    // A 500 or an unreadable 200 gives this key too but is not remembered, so a later call may
    // send the same refresh token again.
    return fail("twitch.login_expired");
  }
  TwitchToken token = token_from_answer(api, *value);
  // An answer may leave the refresh token out when the old one stays valid. Without this line the
  // renewed record would lose it.
  if (!has_string(*value, "refresh_token")) token.refresh = std::string(refresh_token);
  return token;
}

}  // namespace zt::twitch_auth
