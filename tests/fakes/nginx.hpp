// Debian's nginx as a real HTTPS peer on 127.0.0.1: it serves the files of a folder with the test
// certificates, answers 204 at /none, and serves the same folder under /slow/ at a limited rate,
// so that a download arrives in many pieces. Started on a free port when made, stopped when gone.
// Or, for the benchmarks, a plain HTTP file server in one process with sendfile on.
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
  // Plain HTTP: the folder's files at "http://127.0.0.1:<port>/<name>", served by nginx's one
  // process (no master), whose CPU time is then all of nginx's.
  explicit NginxServer(const std::filesystem::path& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "https://127.0.0.1:<port>" ("http://" for the plain server).
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  std::filesystem::path prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool tls_ = true;

  void start(const std::string& server_block);
};

}  // namespace zt::fakes
