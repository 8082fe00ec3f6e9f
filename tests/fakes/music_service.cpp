/*
 * Plays a music service over HTTPS: resolve and fetch give canned replies, the job route reports a
 * state the test can change, and the file route serves bytes according to a plan of good and
 * broken downloads. Each file request takes the next plan entry, which decides the status, whether
 * a range is honoured, and where the body is cut or goes quiet. Settings, counters and the two
 * release flags share one mutex, since the test and the server's threads both use them.
 */
#include "fakes/music_service.hpp"

#include <algorithm>
#include <chrono>

namespace zt::fakes {
namespace {

// "bytes=N-" -> N; anything else -> none.
std::optional<std::uint64_t> range_start(const std::string& header) {
  if (!header.starts_with("bytes=") || !header.ends_with("-")) return std::nullopt;
  // The 7 taken off are "bytes=" and the final dash: "bytes=100-" has 10 characters and leaves
  // "100". "bytes=-" leaves nothing and "bytes=0-99" fails the suffix test, so both give none.
  const std::string digits = header.substr(6, header.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}

}  // namespace

FakeMusicService::FakeMusicService(std::string job)
    : certificates_(make_test_certificates()),
      job_(std::move(job)),
      server_(certificates_.server_cert, certificates_.server_key) {
  resolve_answer(200, R"({"ok":true,"id":"t1","title":"Title","channel":"Chan","duration":200})");
  prepare_answer(200, R"({"job":")" + job_ + R"("})");
  // httplib decodes the path before routing, so the routes are keyed by the decoded job id.
  server_.route("GET", "/music/api/job/" + job_,
                [this](const httplib::Request&, httplib::Response& response) {
                  std::lock_guard lock(mutex_);
                  ++job_polls_;
                  response.status = job_status_;
                  response.set_content(job_state_, "application/json");
                });
  server_.route("GET", "/music/api/file/" + job_,
                [this](const httplib::Request& request, httplib::Response& response) {
                  handle_file(request, response);
                });
}

FakeMusicService::~FakeMusicService() {
  {
    std::lock_guard lock(mutex_);
    // The destructor body runs before the members are destroyed. Stalled and endless downloads
    // must see this flag first, or the server's destructor would wait for workers that are still
    // sending or asleep.
    closing_ = true;
  }
  stall_released_cv_.notify_all();
}

void FakeMusicService::resolve_answer(int status, std::string body) {
  server_.answer("POST", "/music/api/resolve", status, std::move(body));
}

void FakeMusicService::prepare_answer(int status, std::string body) {
  server_.answer("POST", "/music/api/fetch", status, std::move(body));
}

void FakeMusicService::set_job_state(std::string body, int status) {
  std::lock_guard lock(mutex_);
  job_state_ = std::move(body);
  job_status_ = status;
}

void FakeMusicService::set_file(std::string bytes) {
  std::lock_guard lock(mutex_);
  // A new string is put in place instead of changing the old one, so a download already under way
  // keeps its own bytes.
  file_ = std::make_shared<const std::string>(std::move(bytes));
}

void FakeMusicService::plan_downloads(std::vector<FileAnswer> plan) {
  std::lock_guard lock(mutex_);
  plan_ = std::move(plan);
  attempts_ = 0;
}

void FakeMusicService::release_stall() {
  {
    std::lock_guard lock(mutex_);
    stall_released_ = true;
  }
  stall_released_cv_.notify_all();
}

std::vector<std::string> FakeMusicService::file_ranges() const {
  std::lock_guard lock(mutex_);
  return file_ranges_;
}

std::size_t FakeMusicService::job_polls() const {
  std::lock_guard lock(mutex_);
  return job_polls_;
}

void FakeMusicService::handle_file(const httplib::Request& request, httplib::Response& response) {
  FileAnswer answer;
  std::shared_ptr<const std::string> shared;
  const std::string range = request.get_header_value("Range");
  {
    std::lock_guard lock(mutex_);
    // The last entry repeats: a plan of two serves entries 0, 1, 1. The plan must hold at least
    // one entry, as the index is taken from its size less one.
    answer = plan_[std::min(attempts_, plan_.size() - 1)];
    ++attempts_;
    shared = file_;
    file_ranges_.push_back(range);
  }
  const std::string& file = *shared;
  // The answer is shaped here, byte for byte: httplib would otherwise apply the range itself.
  const_cast<httplib::Request&>(request).ranges.clear();
  std::uint64_t start = 0;
  const auto asked = range_start(range);
  // Status 0 leaves the choice between 200 and 206 to the range handling below; other codes answer
  // with an empty body, though the attempt and its range are already counted.
  if (answer.status != 0 && answer.status != 200 && answer.status != 206) {
    response.status = answer.status;
    response.set_content("", "text/plain");
    return;
  }
  if (answer.endless) {
    response.status = 200;
    response.set_chunked_content_provider("application/octet-stream",
                                          [this, shared](std::size_t offset, httplib::DataSink& sink) {
                                            constexpr std::size_t kMostSent = std::size_t(256) << 20;
                                            // The limit is tested before each write of the whole
                                            // file, so the total can pass 256 MiB by less than one
                                            // file length. It ends the body even if the client
                                            // keeps reading.
                                            if (offset >= kMostSent || shared->empty()) return false;
                                            {
                                              std::lock_guard lock(mutex_);
                                              if (closing_) return false;
                                            }
                                            return sink.write(shared->data(), shared->size());
                                          });
    return;
  }
  // For a 1000-byte file and "bytes=400-", the answer is 206 with "bytes 400-999/1000" and a
  // length of 600.
  if (asked && answer.honour_range && *asked <= file.size()) {
    start = *asked;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                             std::to_string(file.size() - 1) + "/" +
                                             std::to_string(file.size()));
  } else {
    response.status = 200;
  }
  const std::uint64_t length = file.size() - start;
  response.set_content_provider(
      length, "application/octet-stream",
      [this, shared, start, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const std::string& bytes = *shared;
        const std::uint64_t at = start + offset;
        std::uint64_t end = bytes.size();
        // cut_at counts from the start of the file, stall_after from the start of this body. With
        // start 400, cut_at 600 sends 200 bytes, while stall_after 100 goes quiet at position 500.
        if (answer.cut_at) end = std::min<std::uint64_t>(end, *answer.cut_at);
        if (answer.stall_after && at >= start + *answer.stall_after) {
          std::unique_lock lock(mutex_);
          stall_released_cv_.wait(lock, [this] { return stall_released_ || closing_; });
          return false;
        }
        if (answer.stall_after) end = std::min<std::uint64_t>(end, start + *answer.stall_after);
        if (at >= end) return false;  // cut: the connection closes short of the announced length
        const std::uint64_t n = std::min<std::uint64_t>(end - at, 256 * 1024);
        return sink.write(bytes.data() + at, n);
      });
}

}  // namespace zt::fakes
