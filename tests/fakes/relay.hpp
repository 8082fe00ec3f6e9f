// A stand-in for the maker's chat relay: GET /twitch/api/stream over HTTPS with the test CA.
//
// Each connection takes the next scripted answer: a canned one (a status, headers and a body), or,
// when none is queued, an event stream that the test writes piece by piece with write() and ends with
// end_stream() (a clean end) or drop() (the connection cut). Every request is recorded with its
// headers (server().requests_to("GET", "/twitch/api/stream")).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"

namespace zt::fakes {

class FakeRelay {
 public:
  // `certificates` must outlive the relay.
  explicit FakeRelay(const TestCertificates& certificates);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // The answer of the next connection that finds no earlier one queued.
  void answer_next(CannedAnswer answer);
  // Bytes for the newest open stream, sent as one chunk.
  void write(std::string bytes);
  // Ends the newest stream as a server finishing its answer would.
  void end_stream();
  // Cuts the newest stream's connection without ending the answer.
  void drop();

  // Requests so far (canned answers included).
  [[nodiscard]] std::size_t connections() const;
  // Waits in real time until `count` requests have come; false when `limit` passed first.
  [[nodiscard]] bool await_connections(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

  [[nodiscard]] FakeHttpServer& server() { return server_; }
  [[nodiscard]] std::string base_url() const { return server_.base_url(); }

 private:
  struct Stream {
    std::deque<std::string> pieces;
    bool ended = false;
    bool dropped = false;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<CannedAnswer> canned_;
  std::size_t connections_ = 0;
  std::shared_ptr<Stream> newest_;
  bool closing_ = false;
  // Last: it stops (and its stream threads end) before the state above goes.
  FakeHttpServer server_;
};

}  // namespace zt::fakes
