// The Twitch fake as a process of its own, for the tests that drive the real program.
//
// Usage: zt_fake_twitch_server <requests file> <user id> <access token> [<pending answers>]
// With a number of pending answers it also takes a device-code sign-in, approved after that many
// "authorization_pending" answers, for the user (tokens "access-1"/"refresh-1"). Once it listens it prints
// one line {"ca_file", "helix_url", "id_url"}; it accepts the access token for the user, appends every
// custom-rewards request to the requests file as one JSON line
// {"body", "method", "query"} before answering it, and ends when its standard input closes. It also
// serves the redemption list and its PATCHes (see the environment and the commands below).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"

int main(int argc, char** argv) {
  using namespace zt;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <requests file> <user id> <access token> [<pending answers>]\n", argv[0]);
    return 2;
  }
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch(certificates);
  twitch.set_user({.id = argv[2], .login = "streamer", .display_name = "Streamer"});
  twitch.accept(argv[3], "fake-refresh");
  if (argc == 5) {
    twitch.sign_in_after(std::atoi(argv[4]), {"channel:read:redemptions", "channel:manage:redemptions",
                                              "user:write:chat", "moderator:read:followers"});
  }

  std::mutex mutex;
  std::ofstream requests(argv[1], std::ios::app);
  twitch.on_rewards_request([&](const fakes::RecordedRequest& request) {
    json::Value line = json::Value::object();
    line.set("method", request.method);
    line.set("query", request.query);
    line.set("body", request.body);
    std::lock_guard guard(mutex);
    requests << json::json_value_to_string(line) << '\n';
    requests.flush();
  });

  // ZT_FAKE_TWITCH_STALL: requests (comma-separated paths such as /helix/channels/followers, GET
  // unless a method and a space come first: "PATCH /helix/...") whose answers never come while the
  // fake runs: a Twitch that hangs. ZT_FAKE_TWITCH_ALL: a file that gets every
  // request as it arrives, one JSON line {"body", "method", "path", "query"} each.
  twitch.serve_channel_points();
  if (const char* all_file = std::getenv("ZT_FAKE_TWITCH_ALL")) {
    auto all = std::make_shared<std::ofstream>(all_file, std::ios::app);
    auto all_mutex = std::make_shared<std::mutex>();
    twitch.server().on_request([all, all_mutex](const fakes::RecordedRequest& request) {
      json::Value line = json::Value::object();
      line.set("method", request.method);
      line.set("path", request.path);
      line.set("query", request.query);
      line.set("body", request.body);
      std::lock_guard guard(*all_mutex);
      *all << json::json_value_to_string(line) << '\n';
      all->flush();
    });
  }
  if (const char* stalled = std::getenv("ZT_FAKE_TWITCH_STALL")) {
    std::string paths = stalled;
    for (std::size_t at = 0; at <= paths.size();) {
      const std::size_t comma = std::min(paths.find(',', at), paths.size());
      if (comma > at) {
        const std::string entry = paths.substr(at, comma - at);
        const std::size_t space = entry.find(' ');
        if (space == std::string::npos) {
          twitch.server().stall("GET", entry, "");
        } else {
          twitch.server().stall(entry.substr(0, space), entry.substr(space + 1), "");
        }
      }
      at = comma + 1;
    }
  }

  json::Value ready = json::Value::object();
  ready.set("ca_file", certificates.ca_file.string());
  ready.set("helix_url", twitch.helix_url());
  ready.set("id_url", twitch.id_url());
  std::cout << json::json_value_to_string(ready) << std::endl;

  // "redemptions <reward id> <answer body>" sets what the redemption list of that reward answers;
  // "patches <status>..." answers the next redemption PATCHes with those statuses in turn (a
  // Twitch-style message with each), then 200 again.
  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with("redemptions ")) {
      const std::size_t space = line.find(' ', 12);
      if (space != std::string::npos)
        twitch.set_redemptions(line.substr(12, space - 12), line.substr(space + 1));
      std::cout << "SET" << std::endl;
    } else if (line.starts_with("patches ")) {
      std::vector<fakes::FakePatchAnswer> answers;
      std::istringstream statuses(line.substr(8));
      for (int status = 0; statuses >> status;) answers.push_back({status, "scripted answer"});
      twitch.answer_patches(std::move(answers));
      std::cout << "SET" << std::endl;
    }
  }
  twitch.server().release_stalls();
  return 0;
}
