/*
 * Makes Twitch requests with the stored sign-in and keeps its tokens current. points_credentials
 * reads and checks the sign-in, helix_call_answer sends the request with a working copy of it and
 * stores that copy if the request changed it, and helix_call narrows the answer to a JSON body or
 * a failure.
 */
#include "points/credentials.hpp"

#include <algorithm>

#include "shared/twitch_auth/helix.hpp"
#include "shared/twitch_auth/scopes.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {

// Both scopes are needed: a sign-in that has a token but lacks one of them counts as no login for
// these calls.
bool has_points_access(const records::Auth& auth) {
  const auto has = [&](std::string_view scope) {
    return std::ranges::find(auth.scopes, scope) != auth.scopes.end();
  };
  return !auth.access.empty() && has(kReadRedemptions) && has(kManageRedemptions);
}

std::optional<TwitchCredentials> points_credentials(const PointsContext& context) {
  // The pair holds copies, so auth outlives the read and can be moved out below.
  auto [configured, auth] = context.settings.read([](const records::Config& c) {
    return std::pair{c.tts.client_id, c.twitch_auth};
  });
  if (!has_points_access(auth)) return std::nullopt;
  // A sign-in whose renewal Twitch refused is over until the streamer signs in again.
  if (twitch_auth::refresh_refused(context.api, auth.refresh)) return std::nullopt;
  return TwitchCredentials{twitch_auth::twitch_client_id(configured, context.built_in_client_id),
                           std::move(auth)};
}

namespace {

void report_token_save(const PointsContext& context, const Status& saved) {
  if (!context.save_report) return;
  std::optional<std::string> line = twitch_auth::token_save_line(*context.save_report, saved);
  if (line && context.log) context.log("error", std::move(*line));
}

}  // namespace

Result<twitch_auth::HelixAnswer> helix_call_answer(const PointsContext& context, std::string_view method,
                                                   std::string_view path,
                                                   const std::optional<json::Value>& body) {
  std::optional<TwitchCredentials> credentials = points_credentials(context);
  if (!credentials) return fail("points.no_login");
  // starting stays as read while the request may renew working; comparing the two afterwards shows
  // whether there is anything to save.
  const records::Auth starting = credentials->auth;
  records::Auth working = credentials->auth;
  Result<twitch_auth::HelixAnswer> answer = twitch_auth::twitch_request_answer(
      context.api, context.keyring, credentials->client_id, working, method, path, body);
  // Does not depend on the answer, so tokens renewed during a request that then failed are still
  // stored. A failed save is only reported and leaves the answer as it is.
  if (working != starting) {
    // Compare-and-set on the refresh token: a sign-out, a new sign-in or another call's renewal
    // since this call began keeps its own tokens.
    const Status saved = context.settings.change_and_save([&](records::Config& c) {
      if (c.twitch_auth.refresh != starting.refresh) return false;
      c.twitch_auth = working;
      return true;
    });
    report_token_save(context, saved);
  }
  return answer;
}

Result<json::Value> helix_call(const PointsContext& context, std::string_view method, std::string_view path,
                               const std::optional<json::Value>& body) {
  twitch_auth::HelixAnswer answer = ZT_TRY(helix_call_answer(context, method, path, body));
  // Any 2xx status gives the body; others, such as 404, become a failure built from the answer.
  if (answer.status >= 200 && answer.status < 300) return std::move(answer.body);
  return std::unexpected(twitch_auth::helix_refusal(answer));
}

}  // namespace zt::points
