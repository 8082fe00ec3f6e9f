/*
 * Turns a file path and an optional Range header into one complete HTTP answer on a stream. The
 * file is opened and measured first, then the range becomes inclusive `start` and `end` offsets,
 * and only after that is the head built, since its lengths depend on them. The body leaves by one
 * of two routes: a TCP stream with bytes to send gets the head and then the file through its raw
 * descriptor, while other cases go through the stream's own writes. Once the head has gone out, a
 * failure can only cut the answer short.
 */
#include "music/http/media.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "music/http/server.hpp"
#include "net/held_sigpipe.hpp"
#include "net/tcp.hpp"

namespace zt::music {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

// Bigger pieces for the kernel's copy: no buffer of ours is involved.
constexpr std::size_t kSendfilePiece = 1024 * 1024;

// Closes the descriptor on whichever return leaves the function; -1 stands for a failed open and
// is not closed.
struct FileFd {
  int fd = -1;
  ~FileFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The head with "more to come", so it leaves in one packet with the first body bytes.
bool send_head(int socket, std::string_view head, std::chrono::milliseconds timeout) {
  // A send may take only part of the head, so what was taken is cut off the front and the loop
  // goes on with the rest.
  while (!head.empty()) {
    const ssize_t n = ::send(socket, head.data(), head.size(), MSG_NOSIGNAL | MSG_MORE);
    if (n > 0) {
      head.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The time-out starts anew at each wait, so it bounds a stalled client and not the whole
      // transfer.
      auto ready = net::wait_writable(socket, timeout);
      if (ready && *ready) continue;
    }
    return false;
  }
  return true;
}

// The file's bytes from `start` straight from the page cache into the socket.
void send_file_range(int socket, int file, std::uint64_t start, std::uint64_t length,
                     std::chrono::milliseconds timeout) {
  // sendfile(2) takes no MSG_NOSIGNAL: a page gone in the middle of a file (OBS reloading its
  // source) must end this answer, not the program.
  const net::HeldSigpipe held;
  auto offset = static_cast<off_t>(start);
  std::uint64_t left = length;
  // sendfile moves `offset` forward itself and leaves the file's own position alone, so only
  // `left` is counted here.
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSendfilePiece));
    const ssize_t sent = ::sendfile(socket, file, &offset, want);
    if (sent > 0) {
      left -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent == 0) return;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    auto ready = net::wait_writable(socket, timeout);
    if (!ready || !*ready) return;
  }
}

}  // namespace

std::optional<std::uint64_t> read_u64_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap: with 1844674407370955161 read so far, a final
    // 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string_view media_content_type(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name that only starts with a dot, such as ".webm", counts as having no extension.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "webm") return "video/webm";
  if (ext == "opus" || ext == "ogg") return "audio/ogg";
  if (ext == "mp4") return "video/mp4";
  if (ext == "m4a") return "audio/mp4";
  return "application/octet-stream";
}

void serve_media_range(net::Stream& stream, const std::filesystem::path& path,
                       std::optional<std::string_view> range, std::chrono::milliseconds write_timeout) {
  FileFd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // A folder opens but is no track.
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    (void)stream.write_all(plain_answer(404, "text/plain", "gone"), write_timeout);
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // An empty file has no last byte; the 0 keeps `size - 1` from wrapping, and the range branches
  // below test `size` separately.
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  std::uint64_t start = 0;
  std::uint64_t end = last;
  bool partial = false;
  auto refuse = [&] {
    (void)stream.write_all("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                               std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n",
                           write_timeout);
  };
  // A header in another unit or without a dash is ignored, and the whole file goes out with 200.
  if (range && range->starts_with("bytes=") && range->substr(6).find('-') != std::string_view::npos) {
    const std::string_view spec = range->substr(6);
    const auto dash = spec.find('-');
    const auto a = read_u64_decimal(spec.substr(0, dash));
    const auto b = read_u64_decimal(spec.substr(dash + 1));
    partial = true;
    if (a) {
      start = *a;
      // An end past the file is cut to the last byte: for 1000 bytes, "bytes=900-5000" gives 900
      // to 999.
      end = (b && *b <= last) ? *b : last;
      if (end < start || size == 0) return refuse();
      // A start beyond the file can only be refused: there is no byte to send.
      if (start > last) return refuse();
    } else if (b) {
      // The last `b` bytes: for 1000 bytes, "bytes=-200" starts at 800, and a count above the size
      // starts at 0.
      start = *b > size ? 0 : size - *b;
      end = last;
      if (start > last || size == 0 || *b == 0) return refuse();
    } else if (size == 0) {
      return refuse();
    }
  }
  // Both ends are included, hence the 1: 900 to 999 is 100 bytes.
  const std::uint64_t length = size == 0 ? 0 : end - start + 1;
  std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: " + std::string(media_content_type(path)) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (partial) {
    head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
            std::to_string(size) + "\r\n";
  }
  head += "\r\n";
  // An empty body stays off this route, because a head sent with MSG_MORE would wait for bytes
  // that never follow.
  if (auto* socket = dynamic_cast<net::TcpStream*>(&stream); socket != nullptr && length > 0) {
    if (send_head(socket->fd(), head, write_timeout))
      send_file_range(socket->fd(), file.fd, start, length, write_timeout);
    return;
  }
  if (!stream.write_all(head, write_timeout)) return;
  if (length == 0) return;
  // read follows the file's own position, so it must be moved to `start` first.
  if (::lseek(file.fd, static_cast<off_t>(start), SEEK_SET) < 0) return;
  const auto buffer = std::make_unique<char[]>(kPiece);
  std::uint64_t left = length;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    const ssize_t got = ::read(file.fd, buffer.get(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (!stream.write_all(std::string_view(buffer.get(), static_cast<std::size_t>(got)), write_timeout))
      return;
    left -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace zt::music
