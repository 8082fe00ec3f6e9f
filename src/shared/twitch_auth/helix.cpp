/*
 * Sends authorised Helix requests in layers. twitch_helix_request makes one request and reports
 * any status as an answer; twitch_request_answer adds a single token renewal after a 401;
 * twitch_request turns a status outside 2xx into a failure; and send_chat_message posts through
 * that. The caller's `auth` is shared state along this path: a renewal rewrites it in place, so
 * later calls with the same record use the new tokens.
 */
#include "shared/twitch_auth/helix.hpp"

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/utf8.hpp"
#include "shared/twitch_auth/device_flow.hpp"
#include "shared/twitch_auth/stored_token.hpp"

namespace zt::twitch_auth {
namespace {

// The host of an http(s) address, without port or user part; "" when there is none.
std::string_view address_host(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  // The path goes first, so that an '@' or ':' in it cannot be taken for part of the host:
  // "host/x@other" must give "host".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user part, so the host is what follows it.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 host holds colons itself: "[::1]:8080" gives "::1", where the rule for ports below
  // would stop at the first colon.
  if (rest.starts_with('[')) return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// Host names do not depend on case. Only A to Z are folded, so the locale has no influence.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A header value read as a decimal integer with an optional sign, when it is visible ASCII.
std::optional<std::int64_t> integer_header(const http::Response& answer, std::string_view name) {
  const auto value = answer.header(name);
  if (!value || value->empty()) return std::nullopt;
  for (char c : *value) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  std::string_view digits = *value;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Eighteen digits stay below 10^18 and fit a signed 64-bit number, so the sum below cannot
  // overflow. A lone sign has no digits left and is refused too.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return negative ? -number : number;
}

}  // namespace

// Trimming only decides whether the message says anything; the failure carries Twitch's text
// untrimmed.
Fail helix_refusal(const HelixAnswer& answer) {
  // An empty message says nothing: the status does.
  if (const json::Value* message = answer.body.find("message");
      message && message->is_string() && !trim_unicode_white_space(message->as_string()).empty())
    return Fail("twitch.message", {{"message", message->as_string()}});
  return Fail("twitch.answered", {{"status", static_cast<unsigned>(answer.status)}});
}

std::string helix_address(const TwitchApi& api, std::string_view path) {
  if (path.starts_with("https://")) return std::string(path);
  std::string address = api.helix_url;
  while (address.ends_with('/')) address.pop_back();
  while (path.starts_with('/')) path.remove_prefix(1);
  address += '/';
  address += path;
  return address;
}

Result<HelixAnswer> twitch_helix_request(const TwitchApi& api, std::string_view client_id,
                                         std::string_view access, std::string_view method,
                                         std::string_view path, const std::optional<json::Value>& body) {
  // A line break inside a header value could end that header and start another, so such values are
  // refused before a request is built.
  if (has_control_character(client_id) || has_control_character(access))
    return fail("twitch.offline", {{"error", "a header value holds a control character"}});
  const std::string api_host(address_host(api.helix_url));
  http::Request request;
  request.method = std::string(method);
  request.url = helix_address(api, path);
  // The host is taken from the finished address, after helix_address has chosen between base and
  // whole address. The check must come before the token is put into the request.
  if (!equals_ascii_nocase(address_host(request.url), api_host))
    return fail("twitch.offline", {{"error", "the access token is only sent to " + api_host}});
  request.headers.push_back({"Client-Id", std::string(client_id)});
  // The client adds the Authorization header itself and never logs or reports it.
  request.bearer = http::Bearer{std::string(access), api_host};
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = json::json_value_to_string(*body);
  }
  const http::Response response = ZT_TRY(send_to_twitch(api, std::move(request)));
  HelixAnswer answer;
  answer.status = static_cast<std::uint16_t>(response.status);
  const auto remaining = integer_header(response, "ratelimit-remaining");
  const auto reset = integer_header(response, "ratelimit-reset");
  // `rate` needs both headers, while `reset` is kept even without the other. A negative reset is
  // raised to 0.
  if (remaining && reset) answer.rate = std::pair{*remaining, std::max<std::int64_t>(*reset, 0)};
  if (reset) answer.reset = std::max<std::int64_t>(*reset, 0);
  // A 204 has no body to parse. For other statuses a body that is not JSON is no failure: it stays
  // null and the status still reaches the caller.
  if (answer.status != 204) {
    if (auto value = json::parse_json(response.body)) answer.body = std::move(*value);
  }
  return answer;
}

Result<HelixAnswer> twitch_request_answer(const TwitchApi& api, const keyring::Keyring* keyring,
                                          std::string_view client_id, records::Auth& auth,
                                          std::string_view method, std::string_view path,
                                          const std::optional<json::Value>& body) {
  HelixAnswer answer = ZT_TRY(twitch_helix_request(api, client_id, auth.access, method, path, body));
  // This is a single retry, not a loop: a second 401 goes back to the caller as the answer.
  if (answer.status == 401) {
    const Result<TwitchToken> renewal =
        keyring != nullptr && auth.shared
            ? load_twitch_token(*keyring, api, client_id, auth.broadcaster_id, auth.access, client_id)
            : twitch_refresh(api, client_id, auth.refresh);
    // Leaving before the assignments keeps `auth` unchanged when the renewal fails.
    if (!renewal) return std::unexpected(renewal.error());
    const TwitchToken& renewed = *renewal;
    // The new tokens are stored before the second request, because that one may return early and
    // the old refresh token may no longer work by then.
    auth.access = renewed.access;
    auth.refresh = renewed.refresh;
    // A renewal that lists no scopes must not wipe the known ones, since send_chat_message would
    // then refuse to post.
    if (!renewed.scopes.empty()) auth.scopes = renewed.scopes;
    answer = ZT_TRY(twitch_helix_request(api, client_id, auth.access, method, path, body));
  }
  return answer;
}

Result<json::Value> twitch_request(const TwitchApi& api, const keyring::Keyring* keyring,
                                   std::string_view client_id, records::Auth& auth, std::string_view method,
                                   std::string_view path, const std::optional<json::Value>& body) {
  HelixAnswer answer = ZT_TRY(twitch_request_answer(api, keyring, client_id, auth, method, path, body));
  if (answer.status >= 200 && answer.status < 300) return std::move(answer.body);
  return std::unexpected(helix_refusal(answer));
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    // A scalar value starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, i);
}

Result<bool> send_chat_message(const TwitchApi& api, const keyring::Keyring* keyring,
                               std::string_view client_id, records::Auth& auth, std::string_view text) {
  bool may_write = false;
  for (const std::string& scope : auth.scopes) may_write = may_write || scope == "user:write:chat";
  // Checked ahead of the request, so a missing permission is an ordinary false and not a failure
  // from Twitch.
  if (!may_write || auth.broadcaster_id.empty()) return false;
  json::Object message;
  message.emplace("broadcaster_id", auth.broadcaster_id);
  message.emplace("sender_id", auth.broadcaster_id);
  // The limit counts characters, not bytes: 450 Cyrillic letters take 900 bytes and are sent in
  // full.
  message.emplace("message", std::string(first_characters(text, 450)));
  // The answer's body is not needed. A refusal or a failed request leaves through ZT_TRY, so true
  // means Twitch answered with 2xx.
  ZT_TRY(twitch_request(api, keyring, client_id, auth, "POST", "chat/messages",
                        json::Value(std::move(message))));
  return true;
}

}  // namespace zt::twitch_auth
