/*
 * Runs one blocking libcurl transfer, with a Transfer on the stack as the state its three
 * callbacks share. The name is looked up first, then on_header reads the announced length,
 * on_write caps and stores the body, and on_progress watches for a stop or a silent server. A
 * callback that ends the transfer sets a flag saying why, and fetch turns that flag into the
 * failure's text once libcurl has returned.
 */
#include "shared/http/fetch.hpp"

#include <curl/curl.h>

#include <charconv>
#include <string_view>

#include "shared/http/curl_resolve.hpp"

namespace zt::http {
namespace {

using Steady = std::chrono::steady_clock;

// The callbacks get this through libcurl's user pointer. The function pointers refer to members of
// the caller's FetchRequest, which outlives the transfer because fetch blocks; each function may
// be empty, so both pointer and function are tested before a call.
struct Transfer {
  std::string body;
  std::optional<std::uint64_t> content_length;
  std::uint64_t limit = 0;  // 0: none
  std::uint64_t received = 0;
  bool over_limit = false;
  const std::function<bool(std::string_view)>* on_body = nullptr;
  const std::function<void()>* on_body_restart = nullptr;
  bool sink_failed = false;
  const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* on_piece = nullptr;
  Steady::time_point last_byte = Steady::now();
  std::chrono::milliseconds stall{0};
  bool stalled = false;
  const std::function<bool()>* should_stop = nullptr;
  std::stop_token stop;
  bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  constexpr std::string_view name = "content-length:";
  if (line.size() > name.size()) {
    std::string lower(line.substr(0, name.size()));
    // Header names are matched without case, so "Content-Length" and "content-length" both count.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == name) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      std::uint64_t n = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be a number: "123" is taken, while "12a" stops at the 'a' and leaves
      // the length unknown.
      if (error == std::errc() && end == value.data() + value.size() && !value.empty()) {
        t->content_length = n;
        // Announced above the cap: nothing of it is worth fetching.
        if (t->limit != 0 && n > t->limit) {
          t->over_limit = true;
          // Any count other than the one given makes libcurl break off the transfer; on_write's
          // zeros work the same way.
          return 0;
        }
      } else {
        t->content_length.reset();
      }
    }
  }
  // A new answer (after a redirect) starts its body afresh.
  if (line.starts_with("HTTP/")) {
    // The status line comes before the other headers of its answer, so the old length, text and
    // count are gone before the new ones arrive.
    t->content_length.reset();
    t->body.clear();
    t->received = 0;
    if (t->on_body_restart && *t->on_body_restart) (*t->on_body_restart)();
  }
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = Steady::now();
  // Checked before the piece is stored or handed on, so nothing past the cap reaches the sink.
  // With a limit of 100 and 90 received, a piece of 10 fits and one of 11 is refused whole.
  if (t->limit != 0 && t->received + n > t->limit) {
    t->over_limit = true;
    return 0;
  }
  t->received += n;
  if (t->on_body && *t->on_body) {
    if (!(*t->on_body)(std::string_view(data, n))) {
      t->sink_failed = true;
      return 0;
    }
  } else {
    // Only the first piece reserves, and only up to 2 GiB, so an absurd announced length cannot
    // ask for that much memory; a longer body grows as it comes.
    if (t->body.empty() && t->content_length && *t->content_length <= (std::uint64_t{1} << 31)) {
      // One allocation of the announced size, not a doubling string.
      t->body.reserve(static_cast<std::size_t>(*t->content_length));
    }
    t->body.append(data, n);
  }
  if (t->on_piece && *t->on_piece) (*t->on_piece)(n, t->content_length);
  return n;
}

// libcurl calls this even while no data moves, which is what lets a silent connection be ended. A
// non-zero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if ((t->should_stop && *t->should_stop && (*t->should_stop)()) || t->stop.stop_requested()) {
    t->stopped = true;
    return 1;
  }
  // Only body pieces move last_byte, so connecting and waiting for headers count as silence too. A
  // stall of zero does not switch the check off.
  if (Steady::now() - t->last_byte > t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::expected<FetchAnswer, std::string> fetch(const FetchRequest& r) {
  if (r.stop.stop_requested()) return std::unexpected(std::string("the request was stopped"));
  auto resolved = resolve_for_curl(r.url, r.stop, r.connect_timeout, r.should_stop);
  if (!resolved) return std::unexpected(std::string("the request was stopped"));
  // Runs once for the process, even when several threads make the first call together; a failure
  // is remembered, and later calls end here as well.
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* curl = global ? curl_easy_init() : nullptr;
  if (curl == nullptr) return std::unexpected(std::string("the HTTP client could not be made"));
  Transfer t;
  t.limit = r.max_bytes;
  t.on_piece = &r.on_piece;
  t.on_body = &r.on_body;
  t.on_body_restart = &r.on_body_restart;
  t.stall = r.stall_timeout;
  t.should_stop = &r.should_stop;
  t.stop = r.stop;
  curl_slist* headers = nullptr;
  for (const auto& h : r.headers) headers = curl_slist_append(headers, h.c_str());
  // libcurl writes its detailed message here while the handle lives; it stays empty when there is
  // none, and the code's general text is used instead.
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well, so an answer pointing to plain http fails instead of
  // being followed.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals, which act on the whole process and do not suit calls from
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The list must outlive the transfer, as libcurl does not copy it. It covers the first host
  // only; a redirect to another host is looked up by libcurl.
  if (*resolved) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved->get());
  // Lets the clean-up go on without waiting for a resolver thread of libcurl that is still busy.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  if (r.total_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  if (!r.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, r.ca_file.c_str());
  // The silence is counted from here, not from when the Transfer was made.
  t.last_byte = Steady::now();
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // The flags come before the code, since libcurl reports a callback's refusal only as a general
  // write or abort error.
  if (t.over_limit) return std::unexpected(std::string("the answer is larger than allowed"));
  if (t.sink_failed) return std::unexpected(std::string("the answer could not be stored"));
  if (t.stopped) return std::unexpected(std::string("the request was stopped"));
  if (t.stalled) return std::unexpected(std::string("the server sent nothing for too long"));
  if (code != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  return FetchAnswer{status, std::move(t.body), t.content_length};
}

}  // namespace zt::http
