/*
 * Answers Twitch's sign-in, user, chat, reward and redemption requests from state held in memory.
 * The constructor installs the basic routes, while sign_in_after() and serve_channel_points() add
 * the rest when a test calls them. Helix handlers first pass the bearer through accepted(), which
 * looks it up in the set that on_token() and accept() fill. One mutex guards the scripted state
 * and is not recursive, so accepted() and the rewards hook run before a handler takes it. Setters
 * change what later requests see, and patches() reads back what the server recorded.
 */
#include "fakes/twitch.hpp"

#include <algorithm>
#include <cctype>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"

namespace zt::fakes {
namespace {

// Gives `text` as a quoted JSON string for the answers put together by hand. Only quotes and
// backslashes are escaped, so `a"b` becomes `"a\"b"`; the text must hold no control characters.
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
  // `out` is longer than its opening bracket once an entry is in, which is when a comma is needed.
  // No scopes give `[]`.
  for (const auto& s : scopes) out += (out.size() > 1 ? "," : "") + json_text(s);
  return out + "]";
}

// Twitch compares reward titles without case and surrounding blanks.
std::string title_key(std::string_view title) {
  while (!title.empty() && std::isspace(static_cast<unsigned char>(title.front()))) title.remove_prefix(1);
  while (!title.empty() && std::isspace(static_cast<unsigned char>(title.back()))) title.remove_suffix(1);
  // Only the outer blanks are gone, inner ones still count: " Hydrate Now " and "hydrate now"
  // share a key, "hydratenow" has another. This is for comparing; the stored title keeps its own
  // spelling.
  std::string key(title);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The cooldown is nested under global_cooldown_setting here, while request bodies carry it as two
// flat members, which apply_reward_body() reads.
json::Value reward_json(const FakeReward& reward, const std::string& broadcaster_id) {
  json::Value cooldown = json::Value::object();
  cooldown.set("is_enabled", reward.cooldown_on);
  cooldown.set("global_cooldown_seconds", reward.cooldown_seconds);
  json::Value out = json::Value::object();
  out.set("broadcaster_id", broadcaster_id);
  out.set("id", reward.id);
  out.set("title", reward.title);
  out.set("cost", reward.cost);
  out.set("prompt", reward.prompt);
  out.set("is_enabled", reward.is_enabled);
  out.set("is_paused", reward.is_paused);
  out.set("is_user_input_required", reward.is_user_input_required);
  out.set("global_cooldown_setting", std::move(cooldown));
  return out;
}

// Applies the members of a create or update body that are there; false for a member of the wrong
// type.
bool apply_reward_body(FakeReward& reward, const json::Value& body) {
  // Each of the three helpers treats a missing member as success and leaves the field alone. That
  // lets a create body fall back on FakeReward's defaults and an update body change just what it
  // names.
  const auto text = [&](std::string_view key, std::string& into) {
    const json::Value* v = body.find(key);
    if (v == nullptr) return true;
    if (!v->is_string()) return false;
    into = v->as_string();
    return true;
  };
  const auto flag = [&](std::string_view key, bool& into) {
    const json::Value* v = body.find(key);
    if (v == nullptr) return true;
    if (!v->is_bool()) return false;
    into = v->as_bool();
    return true;
  };
  const auto number = [&](std::string_view key, std::uint64_t& into) {
    const json::Value* v = body.find(key);
    if (v == nullptr) return true;
    // Only a value parsed as an unsigned integer passes, so a cost given as the string "5" fails
    // the whole body.
    if (v->kind() != json::Kind::unsigned_int) return false;
    into = v->as_unsigned();
    return true;
  };
  // The chain stops at the first member of the wrong type, with earlier ones already written to
  // `reward`. Callers therefore pass a scratch reward and store it only after success.
  return text("title", reward.title) && text("prompt", reward.prompt) && number("cost", reward.cost) &&
         flag("is_enabled", reward.is_enabled) && flag("is_paused", reward.is_paused) &&
         flag("is_user_input_required", reward.is_user_input_required) &&
         flag("is_global_cooldown_enabled", reward.cooldown_on) &&
         number("global_cooldown_seconds", reward.cooldown_seconds);
}

// The status goes out twice, as the HTTP status and inside the body, along with the error and
// message.
void refuse(httplib::Response& response, int status, std::string_view error, std::string_view message) {
  json::Value body = json::Value::object();
  body.set("error", error);
  body.set("status", static_cast<std::uint64_t>(status));
  body.set("message", message);
  response.status = status;
  response.set_content(json::json_value_to_string(body), "application/json");
}

RecordedRequest as_recorded(const httplib::Request& request) {
  RecordedRequest r;
  r.method = request.method;
  r.path = request.path;
  r.target = request.target;
  // The query is kept without its question mark: a target of "/x?id=7" gives "id=7". With no
  // question mark `query` stays empty.
  if (const auto q = request.target.find('?'); q != std::string::npos) r.query = request.target.substr(q + 1);
  r.body = request.body;
  return r;
}

constexpr const char* kUnauthorized =
    R"({"error":"Unauthorized","status":401,"message":"Invalid OAuth token"})";

}  // namespace

FakeTwitch::FakeTwitch(const TestCertificates& certificates)
    : server_(certificates.server_cert, certificates.server_key) {
  // The handlers capture `this`, so this object must stay at the same address while the server can
  // call them.
  server_.route(
      "POST", "/oauth2/token",
      [this](const httplib::Request& request, httplib::Response& response) { on_token(request, response); });
  server_.route("GET", "/helix/users", [this](const httplib::Request& request, httplib::Response& response) {
    // The returned comma expression sets the body and then the status in one statement, and its
    // void type suits the handler. accepted() locks the mutex itself, so the guard below must come
    // after it.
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
  // The four methods share one handler, and on_rewards() picks the branch by request.method.
  for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
    server_.route(method, "/helix/channel_points/custom_rewards",
                  [this](const httplib::Request& request, httplib::Response& response) {
                    on_rewards(request, response);
                  });
  }
}

std::string FakeTwitch::add_reward(FakeReward reward) {
  std::lock_guard guard(mutex_);
  // A reward that brings its own id leaves the counter alone. None of the checks of a POST apply
  // here, so a test can store duplicate titles, more than 50 rewards, or a reward owned by another
  // client.
  if (reward.id.empty()) reward.id = "reward-" + std::to_string(++reward_ids_);
  rewards_.push_back(reward);
  return reward.id;
}

std::vector<FakeReward> FakeTwitch::rewards() const {
  std::lock_guard guard(mutex_);
  return rewards_;
}

void FakeTwitch::set_affiliate(bool affiliate) {
  std::lock_guard guard(mutex_);
  affiliate_ = affiliate;
}

void FakeTwitch::on_rewards_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard guard(mutex_);
  rewards_hook_ = std::move(hook);
}

void FakeTwitch::on_rewards(const httplib::Request& request, httplib::Response& response) {
  if (!accepted(request))
    return response.set_content(kUnauthorized, "application/json"), void(response.status = 401);
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard guard(mutex_);
    // The hook is copied under the lock and called without it, so it may call add_reward(),
    // set_affiliate() and the like without a deadlock. What it changes is already visible to the
    // request that triggered it.
    hook = rewards_hook_;
  }
  if (hook) hook(as_recorded(request));

  const std::string client = request.get_header_value("Client-Id");
  const std::string broadcaster = request.get_param_value("broadcaster_id");
  // Held to the end of the function, because the branches below keep pointers and iterators into
  // rewards_ until the answer is built.
  std::lock_guard guard(mutex_);
  if (broadcaster != user_.id)
    return refuse(response, 403, "Forbidden",
                  "The ID in broadcaster_id must match the user ID found in the request's OAuth token.");
  if (!affiliate_)
    return refuse(response, 403, "Forbidden",
                  "The broadcaster must be a partner or affiliate to use channel points.");

  const auto answer_rewards = [&](const std::vector<const FakeReward*>& list) {
    json::Value data = json::Value::array();
    for (const FakeReward* reward : list) data.push(reward_json(*reward, user_.id));
    json::Value body = json::Value::object();
    body.set("data", std::move(data));
    response.set_content(json::json_value_to_string(body), "application/json");
  };
  // `self` is left out by address, so an update may keep its own title or change only its case. It
  // must point at the element inside rewards_, not at a copy; a new reward passes null and is
  // compared with all of them.
  const auto unique_title = [&](const std::string& title, const FakeReward* self) {
    return std::ranges::none_of(rewards_, [&](const FakeReward& other) {
      return &other != self && title_key(other.title) == title_key(title);
    });
  };

  if (request.method == "GET") {
    // Only the exact text "true" turns the owner filter on; otherwise other clients' rewards are
    // listed too. Both filters combine, and an id that matches nothing gives an empty list, where
    // PATCH and DELETE answer 404.
    const bool manageable = request.get_param_value("only_manageable_rewards") == "true";
    const std::string id = request.get_param_value("id");
    std::vector<const FakeReward*> list;
    for (const FakeReward& reward : rewards_) {
      if (manageable && reward.owner != client) continue;
      if (!id.empty() && reward.id != id) continue;
      list.push_back(&reward);
    }
    return answer_rewards(list);
  }

  if (request.method == "POST") {
    auto body = json::parse_json(request.body);
    // The owner comes from the Client-Id header, never from the body, and later decides who may
    // change or delete the reward.
    FakeReward reward{.owner = client};
    if (!body || !body->is_object() || !apply_reward_body(reward, *body))
      return refuse(response, 400, "Bad Request", "Malformed request body");
    // size() counts bytes, so the limit is 180 bytes. A missing title is refused as empty, but a
    // missing cost passes with its default of 1.
    if (reward.title.empty() || reward.title.size() > 45 * 4 || reward.cost < 1)
      return refuse(response, 400, "Bad Request", "Invalid title or cost");
    if (!unique_title(reward.title, nullptr))
      return refuse(response, 400, "Bad Request", "CREATE_CUSTOM_REWARD_DUPLICATE_REWARD");
    // Checked after the title, so a duplicate sent to a full store gets the duplicate message and
    // not this one.
    if (rewards_.size() >= 50)
      return refuse(response, 400, "Bad Request", "Maximum number of custom rewards reached");
    // The counter only goes up, so deleting "reward-2" does not free that number for the next
    // reward.
    reward.id = "reward-" + std::to_string(++reward_ids_);
    rewards_.push_back(reward);
    return answer_rewards({&rewards_.back()});
  }

  // PATCH and DELETE both need an existing reward owned by the calling client. An unknown id is
  // answered before the owner is looked at.
  const std::string id = request.get_param_value("id");
  auto found = std::ranges::find_if(rewards_, [&](const FakeReward& r) { return r.id == id; });
  if (found == rewards_.end()) return refuse(response, 404, "Not Found", "Custom Reward Not Found");
  if (found->owner != client)
    return refuse(
        response, 403, "Forbidden",
        "The ID in the Client-Id header must match the client ID used to create the custom reward.");
  if (request.method == "DELETE") {
    // Erasing invalidates `found`, so this branch returns at once. The 204 answer has no body.
    rewards_.erase(found);
    response.status = 204;
    return;
  }
  // PATCH
  auto body = json::parse_json(request.body);
  // Changes go to a copy, so a malformed body or a duplicate title leaves the stored reward as it
  // was.
  FakeReward changed = *found;
  if (!body || !body->is_object() || !apply_reward_body(changed, *body))
    return refuse(response, 400, "Bad Request", "Malformed request body");
  if (!unique_title(changed.title, &*found))
    return refuse(response, 400, "Bad Request", "UPDATE_CUSTOM_REWARD_DUPLICATE_REWARD");
  *found = std::move(changed);
  answer_rewards({&*found});
}

void FakeTwitch::sign_in_after(int pending, std::vector<std::string> scopes, std::uint64_t interval,
                               std::uint64_t expires_in) {
  {
    std::lock_guard guard(mutex_);
    // Replaces any count left from an earlier call. With `pending` 2, the first two token requests
    // are answered as pending and the third is granted.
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
  // Adds to the tokens already accepted; earlier ones keep working until a refresh clears the
  // access tokens.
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
                  const std::string reward_id = request.get_param_value("reward_id");
                  // A list set by set_redemption_list() takes precedence over a fixed body, and
                  // only lists are paged.
                  if (auto list = redemption_lists_.find(reward_id); list != redemption_lists_.end()) {
                    const std::vector<std::string>& all = list->second;
                    std::size_t first = 20;
                    if (request.has_param("first")) first = std::stoul(request.get_param_value("first"));
                    // A page holds 1 to 50 entries: asking for 0 gives 1, asking for 200 gives 50.
                    first = std::clamp<std::size_t>(first, 1, 50);
                    // The cursor is opaque to the client; here it is "c" and the offset.
                    std::size_t from = 0;
                    if (const std::string after = request.get_param_value("after"); after.starts_with("c"))
                      from = std::min<std::size_t>(std::stoul(after.substr(1)), all.size());
                    // With 45 entries and the default page of 20, the first answer covers 0 to 19
                    // with cursor "c20", the next 20 to 39 with "c40", and the last 40 to 44
                    // without a cursor. An offset past the end is cut to the list's size and gives
                    // an empty page.
                    const std::size_t to = std::min(all.size(), from + first);
                    std::string body = R"({"data":[)";
                    for (std::size_t i = from; i < to; ++i) body += (i == from ? "" : ",") + all[i];
                    body += R"(],"pagination":{)";
                    if (to < all.size()) body += R"("cursor":"c)" + std::to_string(to) + "\"";
                    body += "}}";
                    response.set_content(body, "application/json");
                    return;
                  }
                  auto found = redemptions_.find(reward_id);
                  response.set_content(found == redemptions_.end() ? R"({"data":[]})" : found->second,
                                       "application/json");
                });
  server_.route("PATCH", "/helix/channel_points/custom_rewards/redemptions",
                [this, refused](const httplib::Request& request, httplib::Response& response) {
                  if (!accepted(request)) return refused(response);
                  std::lock_guard guard(mutex_);
                  // The standing answer from refuse_patches() is the fallback; a queued answer
                  // replaces it and is used up. Both are read under the lock, so two PATCHes at
                  // once cannot take the same queued answer.
                  FakePatchAnswer answer{.status = patch_status_, .message = patch_message_};
                  if (!patch_answers_.empty()) {
                    answer = patch_answers_.front();
                    patch_answers_.erase(patch_answers_.begin());
                  }
                  response.status = answer.status;
                  // The rate limit headers appear only when the scripted answer names a reset
                  // time, so the standing answer never carries them.
                  if (answer.reset) {
                    response.set_header("Ratelimit-Limit", "800");
                    response.set_header("Ratelimit-Remaining", "0");
                    response.set_header("Ratelimit-Reset", std::to_string(*answer.reset));
                  }
                  // The message is sent only with a status other than 200.
                  response.set_content(answer.status == 200
                                           ? R"({"data":[]})"
                                           : R"({"status":)" + std::to_string(answer.status) +
                                                 R"(,"message":)" + json_text(answer.message) + "}",
                                       "application/json");
                });
}

void FakeTwitch::set_redemptions(const std::string& reward_id, std::string body) {
  std::lock_guard guard(mutex_);
  // The GET handler looks at the lists first, so a leftover list would hide this body.
  redemption_lists_.erase(reward_id);
  redemptions_[reward_id] = std::move(body);
}

void FakeTwitch::set_redemption_list(const std::string& reward_id, std::vector<std::string> redemptions) {
  std::lock_guard guard(mutex_);
  redemptions_.erase(reward_id);
  redemption_lists_[reward_id] = std::move(redemptions);
}

void FakeTwitch::refuse_patches(int status, std::string message) {
  std::lock_guard guard(mutex_);
  patch_status_ = status;
  patch_message_ = std::move(message);
}

void FakeTwitch::answer_patches(std::vector<FakePatchAnswer> answers) {
  std::lock_guard guard(mutex_);
  // Replaces answers still waiting from an earlier call; an empty vector goes straight back to the
  // standing answer.
  patch_answers_ = std::move(answers);
}

std::vector<std::pair<std::string, std::string>> FakeTwitch::patches() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecordedRequest& request :
       server_.requests_to("PATCH", "/helix/channel_points/custom_rewards/redemptions")) {
    const std::string& body = request.body;
    const std::size_t at = body.find("\"status\":\"");
    std::string status;
    // The marker is 10 characters long, so the value starts at at + 10. In {"status":"FULFILLED"}
    // the marker is at 1, the value starts at 11 and its closing quote is at 20, giving 20 - 1 -
    // 10 = 9 characters. A body without the marker, or with a space after the colon, gives an
    // empty status.
    if (at != std::string::npos) status = body.substr(at + 10, body.find('"', at + 10) - at - 10);
    out.emplace_back(status, request.query);
  }
  return out;
}

bool FakeTwitch::accepted(const httplib::Request& request) const {
  const std::string authorization = request.get_header_value("Authorization");
  std::lock_guard guard(mutex_);
  // The prefix "Bearer " is 7 characters long and must match in case; the rest must equal an
  // accepted token exactly. A missing header fails at the prefix.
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
    // Every access token is dropped, including those added by accept(), but only the refresh token
    // just used. Reusing that one is answered 400 and does not count as a refresh.
    access_.clear();
    ++refreshes_;
    // Numbers start at 101, so the first refresh gives "access-101" and "refresh-101", distinct
    // from the "access-1" pair of the sign-in.
    const std::string n = std::to_string(++issued_ + 100);
    access_.insert("access-" + n);
    refresh_.insert("refresh-" + n);
    response.set_content(R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" + n +
                             R"(","expires_in":14400,"scope":)" + scopes_json(scopes_) +
                             R"(,"token_type":"bearer"})",
                         "application/json");
    return;
  }
  // Any grant type other than refresh_token ends up here and is treated as the device-code poll;
  // the device code itself is not compared. Once the count is used up, each further poll is
  // granted the same pair.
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
