// The program's HTTP client: one thin layer over libcurl that every outside request goes through.
//
// A Client carries fixed settings (user agent, total and connect time-outs, trusted roots) and a
// connection pool shared by every thread that uses it. Each request may add an idle time-out (no
// byte for that long ends it: event streams and downloads, which may rightly last longer than any
// total time-out) and a streaming body callback.
//
// Every answer reaches the caller with its status and body, whatever the status: a 404 is a
// Response with status 404, never a transport failure and never a hidden success. Only a request
// that got no answer fails:
//   "http.failed"  {error}  the request could not be built or sent, or no answer came (refused
//                           connection, TLS verification, a bad address, a token for another host)
//   "http.timeout" {error}  the total, connect or idle time-out ended it
//   "http.stopped"          the caller's on_head, on_body or should_stop asked to end it, or the
//                           stop (the request's, else the client's) was raised
//   "http.too_large" {limit} the body is longer than the request's max_body
// Request headers are never logged or put into a message: they carry tokens.
//
// Name lookups run through our own resolver (net/resolve.hpp), so a stop cuts them too; libcurl gets
// the addresses found. Connections are kept per handle set and reused by one request at a time
// (libcurl does not support sharing its connection cache between threads); DNS answers and TLS
// sessions are shared by all.
//
// Thread rules: send() may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zt::http {

using Millis = std::chrono::milliseconds;

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// An access token that may go only to one host: the request fails rather than send it anywhere else.
struct Bearer {
  std::string token;
  std::string host;  // exact host name, ASCII case ignored
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::optional<Bearer> bearer;
  // No byte received for this long ends the request with "http.timeout".
  std::optional<Millis> idle_timeout;
  // The most body bytes taken, collected or handed to on_body: a longer body, announced by its
  // Content-Length or counted as it arrives, ends the request with "http.too_large". Empty: no
  // limit (the caller's own on_body may set one).
  std::optional<std::size_t> max_body;
  // Streams and downloads: each piece of the body as it arrives, instead of collecting it. Return
  // false to end the request ("http.stopped"). Runs on the sending thread.
  std::function<bool(std::string_view)> on_body;
  // The final answer's status and headers, once, as soon as its head has arrived: before its first
  // body piece, also when the connection breaks right after the head. Return false to end the
  // request ("http.stopped").
  std::function<bool(long status, const std::vector<Header>& headers)> on_head;
  // Asked at least every 100 ms while the request runs; true ends it ("http.stopped").
  std::function<bool()> should_stop;
  // Ends the request at once, its name lookup included ("http.stopped"); when set it takes the
  // place of the client's stop (the end's). The updates that settle what viewers paid for pass one
  // of their own so that they run on to their own deadline after the end has begun.
  std::optional<std::stop_token> stop{};
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, after redirects
  std::string body;             // empty when the request had on_body

  // The first header of that name, ASCII case ignored.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] bool is_success() const { return status >= 200 && status < 300; }
};

struct ClientSettings {
  std::string user_agent;
  // Zero: none (the total time-out still bounds the connect).
  Millis total_timeout{0};
  Millis connect_timeout{0};
  // Tests only: a PEM file with the roots to trust instead of the system's. Verification of the
  // peer and of its host name stays on whatever is set here.
  std::string ca_file;
  // The end's stop: every request of the client ends on it unless it brings its own. Once raised,
  // no request starts.
  std::stop_token stop{};
};

class Client {
 public:
  // Never fails: a client whose pool cannot be made answers every request with "http.failed".
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] Result<Response> send(const Request& request) const;

  [[nodiscard]] const ClientSettings& settings() const { return settings_; }

 private:
  struct Pool;
  ClientSettings settings_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace zt::http
