/*
 * Answers each stream request either from a queue of canned answers or with an open event stream
 * fed by the test. The test's calls change shared state under mutex_ and signal changed_; the
 * stream's content provider, on a server thread, wakes, sends what is queued and then ends, cuts
 * or waits again. Only the newest stream can be written to or ended by the test.
 */
#include "fakes/relay.hpp"

namespace zt::fakes {

FakeRelay::FakeRelay(const TestCertificates& certificates)
    : server_(certificates.server_cert, certificates.server_key) {
  server_.route("GET", "/twitch/api/stream", [this](const httplib::Request&, httplib::Response& response) {
    std::optional<CannedAnswer> canned;
    auto stream = std::make_shared<Stream>();
    {
      // The count and newest_ change under one lock, so once await_connections(1) returns with no
      // canned answer queued, write() already reaches that stream.
      std::lock_guard lock(mutex_);
      ++connections_;
      if (!canned_.empty()) {
        canned = std::move(canned_.front());
        canned_.pop_front();
      } else {
        newest_ = stream;
      }
    }
    changed_.notify_all();
    if (canned) {
      response.status = canned->status;
      for (const auto& [name, value] : canned->headers) response.set_header(name, value);
      response.set_content(canned->body, canned->content_type);
      return;
    }
    response.status = 200;
    response.set_chunked_content_provider(
        "text/event-stream", [this, stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(mutex_);
          changed_.wait(
              lock, [&] { return closing_ || stream->dropped || stream->ended || !stream->pieces.empty(); });
          // The lock is released during the send, so a slow client does not block the test's
          // calls. Pieces go out before `ended` is looked at, so write() followed by end_stream()
          // loses nothing, while a drop discards what is still queued.
          while (!stream->pieces.empty() && !closing_ && !stream->dropped) {
            std::string piece = std::move(stream->pieces.front());
            stream->pieces.pop_front();
            lock.unlock();
            const bool written = sink.write(piece.data(), piece.size());
            lock.lock();
            if (!written) stream->dropped = true;
          }
          changed_.notify_all();
          // Returning false makes httplib close the connection without the final chunk; done()
          // below sends it.
          if (closing_ || stream->dropped) return false;
          if (stream->ended) sink.done();
          return true;
        });
  });
}

FakeRelay::~FakeRelay() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
}

void FakeRelay::answer_next(CannedAnswer answer) {
  std::lock_guard lock(mutex_);
  canned_.push_back(std::move(answer));
}

void FakeRelay::write(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    // With no stream opened yet the bytes are discarded, so wait for the connection first.
    if (newest_) newest_->pieces.push_back(std::move(bytes));
  }
  changed_.notify_all();
}

void FakeRelay::end_stream() {
  {
    std::lock_guard lock(mutex_);
    if (newest_) newest_->ended = true;
  }
  changed_.notify_all();
}

void FakeRelay::drop() {
  {
    std::lock_guard lock(mutex_);
    if (newest_) newest_->dropped = true;
  }
  changed_.notify_all();
}

std::size_t FakeRelay::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeRelay::await_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

}  // namespace zt::fakes
