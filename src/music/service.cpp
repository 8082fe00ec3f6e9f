/*
 * Turns a song query into a track and a track into a file on disk by way of an HTTP music API.
 * Resolving is one POST; fetching is a POST that yields a job, a poll of that job until it is
 * ready, then a download that can resume after a broken connection. API answers pass through one
 * reader and one set of status texts, so failures reach the caller as translated lines, the
 * service's own words or the system's error text. The caller's stop callbacks are checked during
 * requests and pauses, and a cancelled call ends with its own message.
 */
#include "music/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "ai/maker_service.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/url_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

// Download pieces are gathered up to this size before each write, so that many small network
// pieces do not each cost a system call.
constexpr std::size_t kPiece = 64 * 1024;
// The music API's answers (a track, a job and its state) are small JSON documents; the files come
// through the download, which has a cap of its own.
constexpr std::size_t kMostAnswerBytes = std::size_t(1) << 20;

// Broken UTF-8 and broken JSON both come back as a JSON null instead of an error. The callers then
// decide by the HTTP status, or by the member they need being absent.
json::Value read_answer(const std::string& body) {
  if (!is_valid_utf8(body)) return nullptr;
  auto value = json::parse_json(body);
  if (!value) return nullptr;
  return std::move(*value);
}

// Failures other than an oversized answer and a timeout read as the service being offline.
std::string send_failure(const Fail& failure) {
  if (failure.key == "http.too_large") return i18n::tr("music.net.too_large");
  return i18n::tr(failure.key == "http.timeout" ? "music.net.timeout" : "music.net.offline");
}

// The pointer leads into `v` and is good only while `v` lives unchanged. Null stands for both a
// missing member and one of another type.
const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

std::string string_or_empty(const json::Value& v, std::string_view key) {
  const std::string* s = string_member(v, key);
  return s ? *s : std::string();
}

std::optional<double> number_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->number_as_double();
}

std::string system_error(int error) {
  return std::strerror(error);
}

// A file descriptor that closes itself.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  // Setting -1 after the close lets reset() be called before the destructor without closing the
  // same number twice, by which time it could belong to another file.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// write() may take fewer bytes than offered, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated. On false, errno still holds the cause, and the caller must
// read it before another call changes it.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A pause between polls or attempts that ends as soon as the track is no longer wanted (the end of
// the music or of the program among the reasons). False then.
bool pause_while_wanted(platform::Clock& clock, platform::Duration duration,
                        const std::function<bool()>& still_wanted) {
  // Sleeps in slices of at most kStopSlice, so a track dropped in mid-pause is noticed after about
  // one slice. Wanted is asked before the time is looked at, so true means the track was still
  // wanted when the pause ended.
  const platform::MonotonicTime until = clock.now() + duration;
  while (still_wanted()) {
    const platform::Duration left = until - clock.now();
    if (left <= platform::Duration::zero()) return true;
    clock.sleep_for(std::min(left, platform::kStopSlice));
  }
  return false;
}

}  // namespace

// "." and ".." are dot segments in a URL path: left plain, "/job/.." could be normalised to the
// parent path. They are therefore spelled out before the general encoding is used.
std::string job_segment(std::string_view job) {
  if (job == ".") return "%2E";
  if (job == "..") return "%2E%2E";
  return ai::percent_encode_segment(job);
}

// A non-empty error text from the service wins over the status, even for 401 and 429; the fixed
// texts are for answers that explain nothing.
std::string music_api_status(long status, const json::Value& answer) {
  if (const std::string* error = string_member(answer, "error"); error && !error->empty()) return *error;
  if (status == 401) return i18n::tr("music.net.login");
  if (status == 429) return i18n::tr("music.net.too_many");
  return i18n::tr("music.net.status", {{"status", status}});
}

// Goes by the first bytes, not by the file's name. A file that cannot be opened or is too short
// for a signature gives "bin". In MP4 the "ftyp" mark follows a four-byte box size, hence the
// offset of 4.
std::string media_extension(const std::filesystem::path& path) {
  char head[12] = {};
  std::size_t got = 0;
  if (std::ifstream in(path, std::ios::binary); in) {
    in.read(head, sizeof head);
    got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
  }
  const std::string_view bytes(head, got);
  if (got >= 8 && bytes.substr(4, 4) == "ftyp") return "mp4";
  if (got >= 4 && bytes.substr(0, 4) == "\x1A\x45\xDF\xA3") return "webm";
  if (got >= 4 && bytes.substr(0, 4) == "OggS") return "ogg";
  return "bin";
}

MusicService::MusicService(http::HttpClients& clients, std::string_view service_base, platform::Clock& clock,
                           MusicServiceTimes times)
    : clients_(clients),
      base_(std::string(service_base) + "/music/api"),
      host_(url_host(service_base)),
      clock_(clock),
      times_(times) {}

// An empty token sends no bearer at all; otherwise the token is paired with the service's own
// host.
http::Request MusicService::authorised(std::string method, std::string url, const std::string& token,
                                       bool with_language) const {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (with_language) {
    request.headers.push_back({"accept-language", std::string(i18n::lang_code(i18n::i18n_current_lang()))});
  }
  if (!token.empty()) request.bearer = http::Bearer{token, host_};
  return request;
}

// An empty `should_stop` is allowed and means the request cannot be cancelled. A successful status
// with an unreadable body still returns as a success holding null, so callers must check for the
// members they need.
Answer<json::Value> MusicService::music_api_request(std::string_view path, const std::string& token,
                                                    const json::Value& body, std::chrono::seconds timeout,
                                                    const std::function<bool()>& should_stop) const {
  http::Request request = authorised("POST", base_ + std::string(path), token, true);
  request.headers.push_back({"content-type", "application/json"});
  request.body = json::json_value_to_string(body);
  request.max_body = kMostAnswerBytes;
  bool stopped = false;
  if (should_stop) {
    // Once true, `stopped` stays true, so a callback that later changes its mind cannot turn a cut
    // request back into an ordinary network failure.
    request.should_stop = [&] { return stopped = stopped || should_stop(); };
  }
  auto response = clients_.build_http_client(timeout)->send(request);
  // Checked before the response, because a stopped send may also look like a failed one and would
  // then be told as offline.
  if (stopped) return std::unexpected(i18n::tr("music.net.cancelled"));
  if (!response) return std::unexpected(send_failure(response.error()));
  json::Value answer = read_answer(response->body);
  if (response->is_success()) return answer;
  return std::unexpected(music_api_status(response->status, answer));
}

Answer<Track> MusicService::music_resolve(const std::string& token, std::string_view query,
                                          const std::function<bool()>& should_stop) const {
  json::Value body = json::Value::object();
  body.set("query", std::string(trim_unicode_white_space(query)));
  auto answer = music_api_request("/resolve", token, body, times_.resolve_total, should_stop);
  if (!answer) return std::unexpected(std::move(answer).error());
  const json::Value& a = *answer;
  // A refusal arrives with a successful status: {"ok":false,"reason":"geo blocked"} gives the
  // error "geo blocked". An answer without "ok" is not a refusal; the id check below decides.
  if (const json::Value* ok = a.find("ok"); ok && ok->is_bool() && !ok->as_bool()) {
    if (const std::string* reason = string_member(a, "reason")) return std::unexpected(*reason);
    return std::unexpected(i18n::tr("music.net.refused"));
  }
  Track track;
  track.id = string_or_empty(a, "id");
  track.title = string_or_empty(a, "title");
  track.channel = string_or_empty(a, "channel");
  track.thumbnail = string_or_empty(a, "thumbnail");
  // Seconds as a non-negative integer; a fraction, a text or a sign reads as unknown.
  if (const json::Value* d = a.find("duration"); d && d->kind() == json::Kind::unsigned_int) {
    // Clamped, since a plain cast would wrap: 5000000000 becomes 4294967295, not 705032704.
    track.duration = static_cast<std::uint32_t>(std::min<std::uint64_t>(d->as_unsigned(), UINT32_MAX));
  }
  if (const json::Value* v = a.find("has_video"); v && v->is_bool()) track.has_video = v->as_bool();
  // The id is what music_fetch asks by, so a track without one is useless; the other members may
  // stay empty or at their defaults.
  if (track.id.empty()) return std::unexpected(i18n::tr("music.net.nothing"));
  return track;
}

// Reports preparation as 0 to 0.5 and leaves 0.5 to 1 to the download. `still_wanted` and
// `progress` are called unchecked, so both must hold a function.
Answer<void> MusicService::music_fetch(const std::string& token, const std::string& track_id, bool video,
                                       std::uint32_t max_height, const std::filesystem::path& destination,
                                       const std::function<bool()>& still_wanted,
                                       const std::function<void(float)>& progress) const {
  json::Value body = json::Value::object();
  body.set("id", track_id);
  body.set("video", video);
  // Two heights are requested: 1080 becomes 720, and 719 becomes 480.
  body.set("max_height", max_height >= 720 ? 720U : 480U);
  const std::function<bool()> unwanted = [&still_wanted] { return !still_wanted(); };
  auto prepared = music_api_request("/fetch", token, body, times_.prepare_total, unwanted);
  if (!prepared) return std::unexpected(std::move(prepared).error());
  const std::string* job_text = string_member(*prepared, "job");
  if (!job_text) return std::unexpected(i18n::tr("music.net.no_job"));
  const std::string job = *job_text;

  const auto client = clients_.build_http_client(times_.job_total);
  const std::string job_url = base_ + "/job/" + job_segment(job);
  const platform::MonotonicTime start = clock_.now();
  while (true) {
    if (!still_wanted()) return std::unexpected(i18n::tr("music.net.cancelled"));
    // The limit covers the whole wait but is looked at between polls, so a poll already under way
    // can run past it.
    if (clock_.now() - start > times_.job_limit) return std::unexpected(i18n::tr("music.net.too_slow"));
    http::Request poll = authorised("GET", job_url, token, true);
    poll.max_body = kMostAnswerBytes;
    bool cancelled = false;
    poll.should_stop = [&] { return cancelled = cancelled || !still_wanted(); };
    auto response = client->send(poll);
    if (cancelled) return std::unexpected(i18n::tr("music.net.cancelled"));
    if (!response) return std::unexpected(send_failure(response.error()));
    json::Value state = read_answer(response->body);
    if (response->status != 200) return std::unexpected(music_api_status(response->status, state));
    const std::string* s = string_member(state, "state");
    // A missing or unfamiliar state counts as still working, and polling goes on until the job
    // limit.
    if (s && *s == "ready") break;
    if (s && (*s == "failed" || *s == "error")) {
      if (const std::string* error = string_member(state, "error")) return std::unexpected(*error);
      return std::unexpected(i18n::tr("music.net.failed"));
    }
    double p = 0;
    if (auto given = number_member(state, "progress")) {
      p = *given;
    } else if (auto total = number_member(state, "total"); total && *total > 0) {
      // Without a "progress" member the share is worked out: 30 done of 120 gives 0.25, reported
      // as 0.125. The check for a positive total keeps the division from zero.
      p = number_member(state, "done").value_or(0) / *total;
    }
    // An infinite share would otherwise be clamped to 0.5 and show the preparation as finished.
    if (!std::isfinite(p)) p = 0;
    progress(static_cast<float>(std::min(0.5, std::max(0.0, p * 0.5))));
    if (!pause_while_wanted(clock_, times_.job_poll, still_wanted))
      return std::unexpected(i18n::tr("music.net.cancelled"));
  }
  return download(token, job, destination, still_wanted, progress);
}

// Writes beside the destination and renames at the end, so the destination never holds half a
// download. The part name replaces the extension: "a.mp4" and "a.webm" share "a.part" and must not
// be downloaded at the same time.
Answer<void> MusicService::download(const std::string& token, const std::string& job,
                                    const std::filesystem::path& destination,
                                    const std::function<bool()>& still_wanted,
                                    const std::function<void(float)>& progress) const {
  std::filesystem::path part = destination;
  part.replace_extension("part");
  std::error_code ignored;
  // `written` starts at 0, so leftovers of an earlier call must go before anything is appended.
  std::filesystem::remove(part, ignored);
  auto give_up = [&](std::string text) -> Answer<void> {
    std::filesystem::remove(part, ignored);
    return std::unexpected(std::move(text));
  };

  // Idle, per attempt: a slow but moving download may take as long as it needs.
  const auto client = clients_.build_http_client(std::chrono::nanoseconds(0));
  const std::string url = base_ + "/file/" + job_segment(job);
  // Kept across attempts. When an attempt begins it equals the bytes in the part file, which the
  // range header and the append mode rely on.
  std::uint64_t written = 0;
  std::string buffer;
  buffer.reserve(kPiece);

  // Each attempt after the first uses the wait at `attempt - 1`, so four attempts need three
  // waits. Progress made does not earn further attempts.
  for (std::size_t attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0 && !pause_while_wanted(clock_, times_.retry_waits[attempt - 1], still_wanted))
      return give_up(i18n::tr("music.net.cancelled"));
    if (!still_wanted()) return give_up(i18n::tr("music.net.cancelled"));

    Fd file;
    std::uint64_t total = 0;
    bool cancelled = false;
    bool gone = false;
    bool too_large = false;
    std::optional<std::string> fatal;  // stops without another attempt, the part file kept
    bool usable = false;               // a 200 or 206 whose body goes to the file

    auto flush = [&]() -> bool {
      if (buffer.empty()) return true;
      const bool wrote = write_all(file.fd, buffer.data(), buffer.size());
      if (!wrote) fatal = system_error(errno);
      // Cleared after a failed write too, so the flush after the send does not try the same bytes
      // again.
      buffer.clear();
      return wrote;
    };

    http::Request request = authorised("GET", url, token, false);
    // Offsets count from zero: with 1000 bytes on disk, "bytes=1000-" asks for the first missing
    // one.
    if (written > 0) request.headers.push_back({"range", "bytes=" + std::to_string(written) + "-"});
    request.idle_timeout = times_.file_idle;
    // A 200 carries the whole file, even if a range was asked for, so the count and the part file
    // start over; a 206 continues the file. Other statuses except 404 and 410 leave `usable`
    // false, which leads to another attempt.
    request.on_head = [&](long status, const std::vector<http::Header>& headers) {
      if (status == 404 || status == 410) {
        gone = true;
        return false;
      }
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
      if (status == 200) {
        written = 0;
        flags |= O_TRUNC;
      } else if (status == 206) {
        flags |= O_APPEND;
      } else {
        return false;
      }
      file.fd = ::open(part.c_str(), flags, 0600);
      if (file.fd < 0) {
        fatal = system_error(errno);
        return false;
      }
      std::uint64_t announced = 0;
      for (const auto& h : headers) {
        if (ascii_eq_ignore_case(h.name, "content-length")) {
          announced = 0;
          for (char c : h.value) {
            // Stops at the first non-digit, and before multiplying by ten and adding a digit could
            // wrap around.
            if (c < '0' || c > '9' || announced > UINT64_MAX / 10 - 1) break;
            announced = announced * 10 + static_cast<std::uint64_t>(c - '0');
          }
        }
      }
      // The length of a 206 covers just the rest: 600 on disk and 400 announced make 1000. A 200
      // without a length leaves 0, which turns off both the progress reports and the check for a
      // short file.
      total = written + announced;
      if (total > times_.most_file_bytes) {
        too_large = true;
        return false;
      }
      usable = true;
      return true;
    };
    request.on_body = [&](std::string_view piece) {
      if (!usable) return false;
      if (!still_wanted()) {
        cancelled = true;
        return false;
      }
      // An answer without a length, or longer than it said, is cut at the cap, not at a full disk.
      if (written + piece.size() > times_.most_file_bytes) {
        too_large = true;
        return false;
      }
      written += piece.size();
      while (!piece.empty()) {
        // Fills the buffer exactly to kPiece: with 60 KiB held and 10 KiB arriving, 4 KiB complete
        // a write and 6 KiB stay for the next.
        const std::size_t take = std::min(piece.size(), kPiece - buffer.size());
        buffer.append(piece.substr(0, take));
        piece.remove_prefix(take);
        if (buffer.size() == kPiece && !flush()) return false;
      }
      if (total > 0) {
        const double share = std::min(1.0, static_cast<double>(written) / static_cast<double>(total));
        progress(static_cast<float>(0.5 + 0.5 * share));
      }
      return true;
    };
    // on_body asks only when data arrives; this gives the client a way to ask while the transfer
    // is silent.
    request.should_stop = [&] {
      if (still_wanted()) return false;
      cancelled = true;
      return true;
    };

    auto response = client->send(request);
    // Needed after a failed send as well: bytes still in the buffer are already counted in
    // `written`, and the next range would skip them.
    if (file.fd >= 0) flush();
    file.reset();
    // The callbacks' reasons come before the response, since a send they cut short would otherwise
    // look like a lost connection and be tried again.
    if (cancelled) return give_up(i18n::tr("music.net.cancelled"));
    if (gone) return give_up(i18n::tr("music.net.gone"));
    if (too_large) return give_up(i18n::tr("music.net.too_large"));
    if (fatal) return std::unexpected(*fatal);
    if (!response || !usable) continue;
    // A body that ended early is continued from `written` by the next attempt.
    if (total > 0 && written < total) continue;
    std::error_code renamed;
    std::filesystem::rename(part, destination, renamed);
    if (renamed) return std::unexpected(renamed.message());
    progress(1.0F);
    return {};
  }
  // All attempts are used up and the part file is removed, so a later call starts from the first
  // byte.
  return give_up(i18n::tr("music.net.broken"));
}

}  // namespace zt::music
