/*
 * Sends requests to Twitch with the stops and the size limit of the TwitchApi filled in, and turns
 * transport failures into this module's messages. The refused refresh tokens sit behind a mutex of
 * their own, since copies of a TwitchApi share one set.
 */
#include "shared/twitch_auth/twitch_api.hpp"

#include "core/url_text.hpp"
#include "zav/i18n/system_detail.hpp"

namespace zt::twitch_auth {

bool RefusedRefreshes::contains(std::string_view refresh) const {
  std::lock_guard lock(mutex_);
  return refused_.contains(refresh);
}

void RefusedRefreshes::add(std::string_view refresh) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (!refused_.emplace(refresh).second) return;
    // The hook is copied so that it can run after the lock is released; a hook that calls contains
    // or add would otherwise deadlock.
    hook = hook_;
  }
  if (hook) hook();
}

void RefusedRefreshes::on_refused(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

bool refresh_refused(const TwitchApi& api, std::string_view refresh) {
  return api.refused != nullptr && !refresh.empty() && api.refused->contains(refresh);
}

Fail twitch_error_text(const Fail& transport) {
  if (transport.key == "http.timeout") return Fail("twitch.timeout");
  if (transport.key == "http.too_large")
    return Fail("twitch.too_large", {{"limit", static_cast<std::uint64_t>(kMaxAnswerBytes)}});
  std::string cause(transport.arg("error"));
  // A failure without an "error" argument is told by its key, so the message still names a cause.
  if (cause.empty()) cause = transport.key;
  // libcurl's words, after their kind in the streamer's language.
  return Fail("twitch.offline", {{"error", i18n::system_detail(cause)}});
}

Result<http::Response> send_to_twitch(const TwitchApi& api, http::Request request) {
  if (!api.client) return std::unexpected(Fail("twitch.offline", {{"error", "no HTTP client"}}));
  if (!request.should_stop) request.should_stop = api.should_stop;
  // The stop is attached only while it is not yet raised; a raised one would end a request that
  // the shutdown itself starts. A stop the caller set is kept.
  if (!request.stop && request.method != "PATCH" && !api.end.stop_requested()) request.stop = api.end;
  request.max_body = kMaxAnswerBytes;
  Result<http::Response> answer = api.client->send(request);
  if (!answer) return std::unexpected(twitch_error_text(answer.error()));
  return answer;
}

std::string query_value(std::string_view text) {
  return percent_encode(text);
}

std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += query_value(name);
    body += '=';
    body += query_value(value);
  }
  return body;
}

bool has_control_character(std::string_view text) {
  for (char ch : text) {
    // Without the cast, bytes of multi-byte characters could be negative where char is signed, and
    // would count as below 32.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 && c != '\t') || c == 127) return true;
  }
  return false;
}

}  // namespace zt::twitch_auth
