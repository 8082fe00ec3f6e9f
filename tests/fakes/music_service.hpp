// The maker's music service on loopback TLS, for the music client's tests: /resolve, /fetch, the job
// state and the file, each under the test's control.
//
// The job's state is whatever body the test last set; the file is served from memory with byte
// ranges, and each download attempt follows the next entry of a plan (whole or cut short, an error
// status, a range honoured or ignored, a stall), the last entry repeating.
//
// Thread rules: script before the code under test sends, or from any thread while it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"

namespace zt::fakes {

class FakeMusicService {
 public:
  // One download attempt as the file route answers it.
  struct FileAnswer {
    int status = 0;  // 0: 206 when the request asks for a range, else 200
    bool honour_range = true;
    // The body ends (the connection is cut) once this many bytes of the file were sent in all.
    std::optional<std::uint64_t> cut_at{};
    // After the first `stall_after` bytes nothing more is sent until release_stall() or the end.
    std::optional<std::uint64_t> stall_after{};
    // A 200 with a chunked body and no Content-Length that repeats the file until the client stops
    // reading (or 256 MiB went out, or the fake ends).
    bool endless = false;
  };

  explicit FakeMusicService(std::string job = "job-1");
  ~FakeMusicService();
  FakeMusicService(const FakeMusicService&) = delete;
  FakeMusicService& operator=(const FakeMusicService&) = delete;

  // The service root, which the client extends with "/music/api".
  [[nodiscard]] std::string base_url() const { return server_.base_url(); }
  [[nodiscard]] const std::filesystem::path& ca_file() const { return certificates_.ca_file; }
  [[nodiscard]] FakeHttpServer& server() { return server_; }
  [[nodiscard]] const std::string& job() const { return job_; }

  void resolve_answer(int status, std::string body);
  void prepare_answer(int status, std::string body);
  // The body of every job-state answer from now on (status 200 unless given).
  void set_job_state(std::string body, int status = 200);
  void set_file(std::string bytes);
  void plan_downloads(std::vector<FileAnswer> plan);
  void release_stall();

  // Requests that reached the file route, and their Range headers ("" when none).
  [[nodiscard]] std::vector<std::string> file_ranges() const;
  // The raw request targets that reached the job route.
  [[nodiscard]] std::size_t job_polls() const;

 private:
  void handle_file(const httplib::Request& request, httplib::Response& response);

  TestCertificates certificates_;
  std::string job_;

  // Declared before the server, so that they outlive its handler threads.
  mutable std::mutex mutex_;
  std::condition_variable stall_released_cv_;
  bool stall_released_ = false;
  bool closing_ = false;
  std::string job_state_ = R"({"state":"ready"})";
  int job_status_ = 200;
  std::size_t job_polls_ = 0;
  std::shared_ptr<const std::string> file_ = std::make_shared<const std::string>();
  std::vector<FileAnswer> plan_{FileAnswer{}};
  std::size_t attempts_ = 0;
  std::vector<std::string> file_ranges_;

  FakeHttpServer server_;
};

}  // namespace zt::fakes
