/*
 * Writes an nginx configuration into a fresh folder under /tmp, runs nginx on it as a child
 * process and returns once its port takes connections. Both constructors build a server block
 * holding the word PORT and hand it to start(), which fills in the port and adds the rest. The
 * destructor stops the child before it removes the folder.
 */
#include "fakes/nginx.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace zt::fakes {
namespace {

// Binding to port 0 lets the kernel choose a port; the socket is then closed so that nginx can
// bind that number itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "nginx: no free port\n");
    std::abort();
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

NginxServer::NginxServer(const std::filesystem::path& root, const TestCertificates& certs,
                         std::size_t slow_bytes_per_second) {
  // nginx resolves a relative path against its -p folder, here the temporary one, so the root has
  // to be absolute.
  const std::string r = std::filesystem::absolute(root).string();
  std::ostringstream server;
  // With alias the "/slow/" part is dropped: /slow/a.bin is read from a.bin in the root. The rate
  // is in bytes per second, so 1 MiB at the default 262144 takes about four seconds.
  server << "  server {\n    listen 127.0.0.1:PORT ssl;\n"
         << "    ssl_certificate " << certs.server_cert.string() << ";\n"
         << "    ssl_certificate_key " << certs.server_key.string() << ";\n"
         << "    root " << r << ";\n"
         << "    location = /none { return 204; }\n"
         << "    location /slow/ { alias " << r << "/; limit_rate " << slow_bytes_per_second << "; }\n"
         << "  }\n";
  start(server.str());
}

NginxServer::NginxServer(const std::filesystem::path& root) : tls_(false) {
  const std::string r = std::filesystem::absolute(root).string();
  start("  sendfile on;\n  server {\n    listen 127.0.0.1:PORT;\n    root " + r + ";\n  }\n");
}

void NginxServer::start(const std::string& server_block) {
  char folder[] = "/tmp/zt-nginx-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::abort();
  prefix_ = folder;
  std::filesystem::create_directories(prefix_ / "tmp");
  port_ = free_port();
  const std::string p = prefix_.string();
  std::string block = server_block;
  // Only the first "PORT" is replaced, so the listen line must come before any path, which might
  // hold the same word.
  block.replace(block.find("PORT"), 4, std::to_string(port_));
  std::ofstream conf(prefix_ / "nginx.conf");
  // When started as root, nginx would otherwise run its workers under an unprivileged account,
  // which may not be able to read the test's files.
  if (::geteuid() == 0) conf << "user root;\n";
  // The plain server runs as one process, so that its CPU time is one process's.
  if (!tls_) conf << "master_process off;\n";
  // "daemon off" keeps nginx in the spawned process, so pid_ stays the right one to signal and
  // wait for.
  conf << "worker_processes 1;\ndaemon off;\nerror_log " << p << "/error.log;\npid " << p << "/nginx.pid;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n  access_log off;\n"
       << "  client_body_temp_path " << p << "/tmp/body;\n  proxy_temp_path " << p << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << p << "/tmp/scgi;\n"
       << "  types { application/json json; video/webm webm; }\n  default_type application/octet-stream;\n"
       << block << "}\n";
  conf.close();
  const std::string conf_path = p + "/nginx.conf";
  std::vector<std::string> args = {"/usr/sbin/nginx", "-p", p, "-c", conf_path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "nginx: did not start\n");
    std::abort();
  }
  // Up to 500 tries 10 ms apart, about 5 s. The abort below skips the destructor, so error.log is
  // still there to read.
  for (int i = 0; i < 500; ++i) {
    if (accepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "nginx: not listening; see %s/error.log\n", p.c_str());
  std::abort();
}

NginxServer::~NginxServer() {
  // pid_ starts at -1, and kill() with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(prefix_, ec);
}

std::string NginxServer::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

}  // namespace zt::fakes
