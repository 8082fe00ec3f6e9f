// A scripted HTTP(S) server on 127.0.0.1 for tests of every outside service: Twitch, the maker's
// service, DonationAlerts' REST side, the update server.
//
// A test scripts the answers (route() for full control, answer() for a canned one, stall() for an
// answer that starts and then goes quiet), points the code under test at base_url(), and reads back
// what arrived with requests(). A request nobody scripted gets status 599 and is listed by
// unscripted(), so a test can fail on it instead of passing on a silent default.
//
// The port is picked by the system (bound as 0). Thread rules: script before the code under test
// sends; requests() and unscripted() may be read from any thread.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_ca.hpp"

namespace zt::fakes {

struct RecordedRequest {
  std::string method;
  std::string path;                                 // without the query
  std::string query;                                // raw, without '?'
  std::string target;                               // the request line's target, undecoded
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The first value of a header (name in any case), or "" when absent.
  [[nodiscard]] std::string header(std::string name) const;
  [[nodiscard]] bool has_header(std::string name) const;
};

// One scripted answer.
struct CannedAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string content_type = "application/json";
};

// The name of every thread a FakeHttpServer runs (its accept loop and its workers).
inline constexpr const char* kFakeHttpThreadName = "fake-http";

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP.
  FakeHttpServer();
  // HTTPS with the given certificate and key (TestCertificates::server_cert / server_key, or the
  // untrusted pair).
  FakeHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void route(const std::string& method, const std::string& path, Handler handler);
  void answer(const std::string& method, const std::string& path, int status, std::string body,
              std::string content_type = "application/json");
  // Answers the requests of that route in turn; the last answer repeats.
  void answer_in_turn(const std::string& method, const std::string& path, std::vector<CannedAnswer> answers);
  // Sends the head and `first_bytes` of a chunked body, then nothing more until release_stalls()
  // or the server's end.
  void stall(const std::string& method, const std::string& path, std::string first_bytes);
  void release_stalls();
  // Runs for every request as it arrives, before its answer, on the server's thread.
  void on_request(std::function<void(const RecordedRequest&)> hook);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> unscripted() const;
  // The requests that arrived for one route.
  [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& method,
                                                         const std::string& path) const;

 private:
  void start();
  void record(const httplib::Request& request, bool scripted);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
  std::vector<RecordedRequest> unscripted_;
  std::function<void(const RecordedRequest&)> on_request_;

  std::condition_variable stall_cv_;
  bool stalls_released_ = false;
};

}  // namespace zt::fakes
