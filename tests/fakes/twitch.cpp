#include "fakes/twitch.hpp"

namespace zt::fakes {
namespace {

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string scopes_json(const std::vector<std::string>& scopes) {
  std::string out = "[";
  for (const auto& s : scopes) out += (out.size() > 1 ? "," : "") + json_text(s);
  return out + "]";
}

constexpr const char* kUnauthorized =
    R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})";

}  // namespace

FakeTwitch::FakeTwitch(const TestCertificates& certificates)
    : server_(certificates.server_cert, certificates.server_key) {
  server_.route(
      "POST", "/oauth2/token",
      [this](const httplib::Request& request, httplib::Response& response) { on_token(request, response); });
  server_.route("GET", "/helix/users", [this](const httplib::Request& request, httplib::Response& response) {
    if (!accepted(request))
      return response.set_content(kUnauthorized, "application/json"), void(response.status = 401);
    std::lock_guard guard(mutex_);
    response.set_content(R"({"data":[{"id":)" + json_text(user_.id) + R"(,"login":)" +
                             json_text(user_.login) + R"(,"display_name":)" + json_text(user_.display_name) +
                             "}]}",
                         "application/json");
  });
  server_.route(
      "POST", "/helix/chat/messages", [this](const httplib::Request& request, httplib::Response& response) {
        if (!accepted(request))
          return response.set_content(kUnauthorized, "application/json"), void(response.status = 401);
        response.set_content(R"({"data":[{"message_id":"m-1","is_sent":true}]})", "application/json");
      });
}

void FakeTwitch::sign_in_after(int pending, std::vector<std::string> scopes, std::uint64_t interval,
                               std::uint64_t expires_in) {
  {
    std::lock_guard guard(mutex_);
    pending_left_ = pending;
    scopes_ = std::move(scopes);
  }
  server_.answer(
      "POST", "/oauth2/device", 200,
      R"({"device_code":"device-code-1","expires_in":)" + std::to_string(expires_in) + R"(,"interval":)" +
          std::to_string(interval) +
          R"(,"user_code":"ABCD-EFGH","verification_uri":"https://www.twitch.tv/activate?public=true"})");
}

void FakeTwitch::set_user(FakeTwitchUser user) {
  std::lock_guard guard(mutex_);
  user_ = std::move(user);
}

void FakeTwitch::accept(const std::string& access, const std::string& refresh) {
  std::lock_guard guard(mutex_);
  access_.insert(access);
  refresh_.insert(refresh);
}

int FakeTwitch::refreshes() const {
  std::lock_guard guard(mutex_);
  return refreshes_;
}

void FakeTwitch::serve_channel_points() {
  const auto refused = [](httplib::Response& response) {
    response.status = 401;
    response.set_content(kUnauthorized, "application/json");
  };
  server_.route("POST", "/helix/eventsub/subscriptions",
                [this, refused](const httplib::Request& request, httplib::Response& response) {
                  if (!accepted(request)) return refused(response);
                  response.status = 202;
                  response.set_content(R"({"data":[{"id":"sub-1","status":"enabled"}],"total":1})",
                                       "application/json");
                });
  server_.route("GET", "/helix/channel_points/custom_rewards/redemptions",
                [this, refused](const httplib::Request& request, httplib::Response& response) {
                  if (!accepted(request)) return refused(response);
                  std::lock_guard guard(mutex_);
                  auto found = redemptions_.find(request.get_param_value("reward_id"));
                  response.set_content(found == redemptions_.end() ? R"({"data":[]})" : found->second,
                                       "application/json");
                });
  server_.route("PATCH", "/helix/channel_points/custom_rewards/redemptions",
                [this, refused](const httplib::Request& request, httplib::Response& response) {
                  if (!accepted(request)) return refused(response);
                  std::lock_guard guard(mutex_);
                  response.status = patch_status_;
                  response.set_content(patch_status_ == 200
                                           ? R"({"data":[]})"
                                           : R"({"status":)" + std::to_string(patch_status_) +
                                                 R"(,"message":)" + json_text(patch_message_) + "}",
                                       "application/json");
                });
  server_.route("GET", "/helix/channel_points/custom_rewards",
                [this, refused](const httplib::Request& request, httplib::Response& response) {
                  if (!accepted(request)) return refused(response);
                  std::lock_guard guard(mutex_);
                  response.status = rewards_.first;
                  response.set_content(rewards_.second, "application/json");
                });
}

void FakeTwitch::set_redemptions(const std::string& reward_id, std::string body) {
  std::lock_guard guard(mutex_);
  redemptions_[reward_id] = std::move(body);
}

void FakeTwitch::set_rewards(int status, std::string body) {
  std::lock_guard guard(mutex_);
  rewards_ = {status, std::move(body)};
}

void FakeTwitch::refuse_patches(int status, std::string message) {
  std::lock_guard guard(mutex_);
  patch_status_ = status;
  patch_message_ = std::move(message);
}

std::vector<std::pair<std::string, std::string>> FakeTwitch::patches() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecordedRequest& request :
       server_.requests_to("PATCH", "/helix/channel_points/custom_rewards/redemptions")) {
    const std::string& body = request.body;
    const std::size_t at = body.find("\"status\":\"");
    std::string status;
    if (at != std::string::npos) status = body.substr(at + 10, body.find('"', at + 10) - at - 10);
    out.emplace_back(status, request.query);
  }
  return out;
}

bool FakeTwitch::accepted(const httplib::Request& request) const {
  const std::string authorization = request.get_header_value("Authorization");
  std::lock_guard guard(mutex_);
  return authorization.starts_with("Bearer ") && access_.contains(authorization.substr(7));
}

void FakeTwitch::on_token(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard guard(mutex_);
  const std::string grant = request.get_param_value("grant_type");
  if (grant == "refresh_token") {
    const std::string refresh = request.get_param_value("refresh_token");
    if (!refresh_.contains(refresh)) {
      response.status = 400;
      response.set_content(R"({"status":400,"message":"Invalid refresh token"})", "application/json");
      return;
    }
    // The old pair stops working, as Twitch's does.
    refresh_.erase(refresh);
    access_.clear();
    ++refreshes_;
    const std::string n = std::to_string(++issued_ + 100);
    access_.insert("access-" + n);
    refresh_.insert("refresh-" + n);
    response.set_content(R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" + n +
                             R"(","expires_in":14400,"scope":)" + scopes_json(scopes_) +
                             R"(,"token_type":"bearer"})",
                         "application/json");
    return;
  }
  if (pending_left_ > 0) {
    --pending_left_;
    response.status = 400;
    response.set_content(R"({"status":400,"message":"authorization_pending"})", "application/json");
    return;
  }
  access_.insert("access-1");
  refresh_.insert("refresh-1");
  response.set_content(
      R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":14400,"scope":)" +
          scopes_json(scopes_) + R"(,"token_type":"bearer"})",
      "application/json");
}

}  // namespace zt::fakes
