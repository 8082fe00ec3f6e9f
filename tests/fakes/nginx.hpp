// Debian's nginx as a real HTTPS peer on 127.0.0.1: it serves the files of a folder with the test
// certificates, answers 204 at /none, and serves the same folder under /slow/ at a limited rate,
// so that a download arrives in many pieces. Started on a free port when made, stopped when gone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "fakes/test_ca.hpp"

namespace zt::fakes {

class NginxServer {
 public:
  // Aborts the test program when nginx does not start (a broken test machine, not a result).
  NginxServer(const std::filesystem::path& root, const TestCertificates& certs,
              std::size_t slow_bytes_per_second = 256 * 1024);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "https://127.0.0.1:<port>".
  [[nodiscard]] std::string base_url() const;

 private:
  std::filesystem::path prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zt::fakes
