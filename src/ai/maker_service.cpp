/*
 * Sends requests to the web service and turns every failure into display text. Both get and post
 * end in send, which adds language, token and size limit and checks the status; get reaches it
 * through get_text. The two JSON calls then check the body as UTF-8 before parsing it. Callers
 * therefore see either a usable value or a text ready to show, with no error codes to translate.
 */
#include "ai/maker_service.hpp"

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/url_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

std::string failed(std::string detail) {
  return i18n::tr("http.failed", {{"error", std::move(detail)}});
}

}  // namespace

// `host_` is worked out from the member, since the parameter has been moved from by then. Members
// are initialised in declaration order, so `base_url_` must stay declared before `host_`.
MakerService::MakerService(std::shared_ptr<const http::Client> client, std::string base_url,
                           std::function<std::string()> token)
    : client_(std::move(client)),
      base_url_(std::move(base_url)),
      host_(url_host(base_url_)),
      token_(std::move(token)) {}

std::expected<std::string, std::string> MakerService::send(http::Request request) const {
  // Language and token are read anew for each request, so a change of either applies from the next
  // one without rebuilding the service.
  request.headers.push_back({"accept-language", std::string(i18n::lang_code(i18n::i18n_current_lang()))});
  // Calling an empty std::function throws, hence the test of `token_` first; an empty token sends
  // the request without a bearer.
  if (std::string token = token_ ? token_() : std::string(); !token.empty()) {
    request.bearer = http::Bearer{std::move(token), host_};
  }
  request.max_body = kMostAnswerBytes;
  auto response = client_->send(request);
  // Must come before the general error branch, which would translate the same error without the
  // limit in its text.
  if (!response && response.error().key == "http.too_large") {
    return std::unexpected(
        i18n::tr("ai.service.too_large", {{"limit", static_cast<std::uint64_t>(kMostAnswerBytes)}}));
  }
  if (!response) return std::unexpected(i18n::tr(response.error()));
  if (!response->is_success()) return std::unexpected(failed("HTTP " + std::to_string(response->status)));
  return std::move(response->body);
}

std::expected<std::string, std::string> MakerService::get_text(std::string_view path,
                                                               std::function<bool()> should_stop) const {
  http::Request request;
  // The path is appended as it is: the caller supplies the leading '/' and encodes the segments.
  request.url = base_url_ + std::string(path);
  request.should_stop = std::move(should_stop);
  return send(std::move(request));
}

std::expected<json::Value, std::string> MakerService::get(std::string_view path,
                                                          std::function<bool()> should_stop) const {
  auto body = get_text(path, std::move(should_stop));
  if (!body) return std::unexpected(std::move(body).error());
  if (!is_valid_utf8(*body)) return std::unexpected(failed("invalid UTF-8"));
  auto value = json::parse_json(*body);
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

// Unlike get, this takes no `should_stop`, so the caller cannot end a waiting post through it.
std::expected<json::Value, std::string> MakerService::post(std::string_view path,
                                                           const json::Value& body) const {
  http::Request request;
  request.method = "POST";
  request.url = base_url_ + std::string(path);
  request.headers.push_back({"content-type", "application/json"});
  request.body = json::json_value_to_string(body);
  auto text = send(std::move(request));
  if (!text) return std::unexpected(std::move(text).error());
  if (!is_valid_utf8(*text)) return std::unexpected(failed("invalid UTF-8"));
  auto value = json::parse_json(*text);
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

// Since '/' is encoded too ("a/b" becomes "a%2Fb"), an id cannot add segments to the path.
std::string percent_encode_segment(std::string_view text) {
  return percent_encode(text);
}

}  // namespace zt::ai
