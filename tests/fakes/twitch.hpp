// Twitch on loopback: the identity host's device-code and token endpoints and the Helix API, as one
// scripted HTTPS server (over FakeHttpServer and the test certificate authority).
//
// It models what the sign-in and the token's renewal depend on: a device code that is approved after
// a given number of "authorization_pending" answers, access tokens that Helix accepts until a
// refresh replaces them (a request with another bearer is answered 401), and refreshes that hand out
// numbered tokens and are counted. Any route can still be scripted through server().
//
// The channel's custom rewards are a store of their own (GET, POST, PATCH and DELETE on
// /helix/channel_points/custom_rewards), as Twitch keeps them: a reward belongs to the client id
// that created it, and only that client may list it as manageable, change or delete it; titles are
// unique in any case, at most 50 rewards; a channel that is neither partner nor affiliate has none.
// The refusals carry the texts Twitch answers with ("...DUPLICATE_REWARD", "Maximum ...",
// "... partner or affiliate ...").
//
// Thread rules: script before the code under test sends; the counters may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"

namespace zt::fakes {

// One custom reward as the store keeps it.
struct FakeReward {
  std::string id{};  // given by the store when empty
  std::string title{};
  std::uint64_t cost = 1;
  std::string prompt{};
  bool is_enabled = true;
  bool is_paused = false;
  bool is_user_input_required = false;
  bool cooldown_on = false;
  std::uint64_t cooldown_seconds = 0;
  // The client id that created it: the only one that may manage it.
  std::string owner{};
  friend bool operator==(const FakeReward&, const FakeReward&) = default;
};

// One scripted answer to a redemption PATCH: its status, Twitch's message, and the Ratelimit-Reset
// (Unix seconds) it names, which Twitch sends with every answer, a rate limit or not.
struct FakePatchAnswer {
  int status = 200;
  std::string message{};
  std::optional<std::int64_t> reset{};
};

struct FakeTwitchUser {
  std::string id = "4711";
  std::string login = "streamer";
  std::string display_name = "Streamer";
};

class FakeTwitch {
 public:
  explicit FakeTwitch(const TestCertificates& certificates);

  [[nodiscard]] FakeHttpServer& server() { return server_; }
  [[nodiscard]] const FakeHttpServer& server() const { return server_; }
  // "https://127.0.0.1:<port>" and "https://127.0.0.1:<port>/helix/".
  [[nodiscard]] std::string id_url() const { return server_.base_url(); }
  [[nodiscard]] std::string helix_url() const { return server_.base_url() + "/helix/"; }

  // The device code: /oauth2/device answers it; /oauth2/token answers "authorization_pending"
  // `pending` times, then grants "access-1"/"refresh-1" with `scopes`. The code's page is
  // https://www.twitch.tv/activate.
  void sign_in_after(int pending, std::vector<std::string> scopes, std::uint64_t interval = 1,
                     std::uint64_t expires_in = 1800);
  // Who /helix/users says the bearer is.
  void set_user(FakeTwitchUser user);
  // Makes a token one Helix accepts (and refresh_token one the token endpoint takes).
  void accept(const std::string& access, const std::string& refresh);
  // How many refreshes the token endpoint answered with a new token.
  [[nodiscard]] int refreshes() const;

  // The custom rewards, in creation order. add_reward() gives back the reward's id.
  std::string add_reward(FakeReward reward);
  [[nodiscard]] std::vector<FakeReward> rewards() const;
  // Whether the channel may have rewards at all (partner or affiliate); true at first.
  void set_affiliate(bool affiliate);
  // Runs before each rewards request is answered, on the server's thread (to change something
  // while a run is under way).
  void on_rewards_request(std::function<void(const RecordedRequest&)> hook);

  // Redemptions and EventSub: POST /helix/eventsub/subscriptions (202), GET and PATCH
  // /helix/channel_points/custom_rewards/redemptions, each for an accepted bearer. The redemption list of a
  // reward is `{"data":[]}` until set; a PATCH's answer is 200 until refuse_patches(). What arrived:
  // server().requests_to(...).
  void serve_channel_points();
  // The whole answer body of GET .../redemptions for that reward_id.
  void set_redemptions(const std::string& reward_id, std::string body);
  // The reward's redemptions (JSON object texts, in the order asked for) served as Twitch pages
  // them: `first` a page (20 unless asked, at most 50), `pagination.cursor` while more follow, `after`
  // to go on. Replaces a body set_redemptions() set.
  void set_redemption_list(const std::string& reward_id, std::vector<std::string> redemptions);
  // The next PATCHes get this status and Twitch-style message.
  void refuse_patches(int status, std::string message);
  // The next PATCHes get these answers in turn; after them, the refuse_patches() answer (200 at
  // first) again.
  void answer_patches(std::vector<FakePatchAnswer> answers);
  // The `status` of the body of every PATCH that arrived, in order, with its query.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> patches() const;

 private:
  void on_token(const httplib::Request& request, httplib::Response& response);
  void on_rewards(const httplib::Request& request, httplib::Response& response);
  [[nodiscard]] bool accepted(const httplib::Request& request) const;

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  int pending_left_ = 0;
  std::vector<std::string> scopes_;
  FakeTwitchUser user_;
  std::set<std::string> access_;
  std::set<std::string> refresh_;
  int refreshes_ = 0;
  int issued_ = 0;
  std::vector<FakeReward> rewards_;
  int reward_ids_ = 0;
  bool affiliate_ = true;
  std::function<void(const RecordedRequest&)> rewards_hook_;
  std::map<std::string, std::string> redemptions_;
  std::map<std::string, std::vector<std::string>> redemption_lists_;
  int patch_status_ = 200;
  std::string patch_message_;
  std::vector<FakePatchAnswer> patch_answers_;
};

}  // namespace zt::fakes
