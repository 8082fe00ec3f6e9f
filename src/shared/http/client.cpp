#include "shared/http/client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "shared/http/curl_resolve.hpp"

namespace zt::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
using HeaderList = CurlSlist;
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

void global_init() {
  // curl_global_init is not thread-safe itself; every client goes through here first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<Fail> failed(std::string error) {
  return fail("http.failed", {{"error", std::move(error)}});
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::optional<std::string> url_host(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
  std::string result(host);
  curl_free(host);
  return result;
}

// What one transfer collects while it runs on the sending thread.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  SteadyClock::time_point last_byte;
  bool stopped_by_caller = false;
  CURL* easy = nullptr;
  bool head_seen = false;
  // Body bytes so far, and whether they passed the request's max_body.
  std::size_t body_bytes = 0;
  bool too_large = false;
};

// An unsigned decimal header value; nothing when it is not one or does not fit.
std::optional<std::size_t> decimal(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Whether the head that has just ended is the final answer's: not an interim 1xx, and not a
// redirect that libcurl is about to follow.
bool is_final_head(const Transfer& t, long status) {
  if (status >= 100 && status < 200) return false;
  if (status >= 300 && status < 400 && status != 304) {
    for (const Header& h : t.response.headers) {
      if (equals_ascii_nocase(h.name, "location")) return false;
    }
  }
  return true;
}

// Hands the head to on_head once; false when the caller asked to stop.
bool deliver_head(Transfer& t) {
  if (t.head_seen) return true;
  t.head_seen = true;
  if (!t.request->on_head) return true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  return t.request->on_head(status, t.response.headers);
}

// The end of a head: for the final answer, its announced length against max_body, then on_head.
// False ends the transfer.
bool end_of_head(Transfer& t) {
  if (t.head_seen) return true;  // trailers after a chunked body
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (!is_final_head(t, status)) return true;
  if (t.request->max_body) {
    for (const Header& h : t.response.headers) {
      if (!equals_ascii_nocase(h.name, "content-length")) continue;
      const std::optional<std::size_t> announced = decimal(h.value);
      if (announced && *announced > *t.request->max_body) {
        t.too_large = true;
        return false;
      }
    }
  }
  if (!deliver_head(t)) {
    t.stopped_by_caller = true;
    return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = SteadyClock::now();
  std::string_view line(data, n);
  // A new status line starts the headers of the next answer (a redirect, a 100 Continue).
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return end_of_head(*t) ? n : 0;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = SteadyClock::now();
  t->body_bytes += n;
  if (t->request->max_body && t->body_bytes > *t->request->max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->request->on_body) {
    if (!deliver_head(*t) || !t->request->on_body(std::string_view(data, n))) {
      t->stopped_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t->response.body.append(data, n);
  return n;
}

struct MultiWake {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equals_ascii_nocase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// What every request of a client shares: DNS answers (libcurl asks for a lock around them), and the
// idle handle sets whose connections a later request reuses. A handle set serves one request at a
// time, so its connection cache is never used by two threads at once. TLS sessions are not shared:
// Debian 12's libcurl (7.88) copies a shared session outside the share's lock while another thread's
// handshake frees it under the lock, and a reused connection needs no session anyway.
struct Client::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<MultiHandle> idle;
  // Beyond this many, a handle set that comes back is closed with its connections.
  static constexpr std::size_t kMaxIdle = 4;

  Pool() {
    share = curl_share_init();
    if (!share) return;
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(share);
      share = nullptr;
    }
  }
  ~Pool() {
    idle.clear();  // their connections go before the share their handles point to
    if (share) curl_share_cleanup(share);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  MultiHandle take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        MultiHandle multi = std::move(idle.back());
        idle.pop_back();
        return multi;
      }
    }
    return MultiHandle(curl_multi_init());
  }
  void give_back(MultiHandle multi) {
    std::lock_guard guard(idle_mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(multi));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

Client::Client(ClientSettings settings) : settings_(std::move(settings)) {
  global_init();
  pool_ = std::make_unique<Pool>();
}

Client::~Client() = default;

Result<Response> Client::send(const Request& request) const {
  if (!pool_->share) return failed("http client");

  HeaderList headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& h : request.headers) {
    // A line break would let a value start a header of its own.
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos) {
      return failed("bad request header");
    }
    if (!add_header(h.name + ": " + h.value)) return failed("http client");
  }
  if (request.bearer) {
    auto host = url_host(request.url);
    if (!host || !equals_ascii_nocase(*host, request.bearer->host)) {
      return failed("the access token is only sent to " + request.bearer->host);
    }
    if (has_line_break(request.bearer->token)) return failed("bad access token");
    if (!add_header("Authorization: Bearer " + request.bearer->token)) return failed("http client");
  }
  // libcurl would otherwise wait for a "100 Continue" before large bodies.
  if (!add_header("Expect:")) return failed("http client");

  const std::stop_token stop = request.stop ? *request.stop : settings_.stop;
  if (stop.stop_requested()) return fail("http.stopped");

  EasyHandle easy(curl_easy_init());
  MultiHandle multi = pool_->take();
  if (!easy || !multi) return failed("http client");
  HeaderList resolved;
  Millis lookup_limit =
      settings_.connect_timeout.count() > 0 ? settings_.connect_timeout : settings_.total_timeout;
  if (auto looked_up = resolve_for_curl(request.url, stop, lookup_limit, request.should_stop); !looked_up) {
    return std::unexpected(looked_up.error());
  } else {
    resolved = std::move(*looked_up);
  }

  Transfer transfer;
  transfer.request = &request;
  transfer.last_byte = SteadyClock::now();
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  CURL* h = easy.get();
  transfer.easy = h;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  set(CURLOPT_SHARE, pool_->share);
  if (resolved) set(CURLOPT_RESOLVE, resolved.get());
  // A lookup libcurl still makes itself (a redirect to another host) is not waited for when the
  // request is cut short.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Threads of their own never get signals from libcurl's resolver time-outs.
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's own answer to CONNECT is no head of the server's.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) set(CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (!settings_.user_agent.empty()) set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
  if (settings_.total_timeout.count() > 0)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  if (settings_.connect_timeout.count() > 0) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_data);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_ERRORBUFFER, error_buffer.data());
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    if (request.method.empty() || has_line_break(request.method) ||
        request.method.find(' ') != std::string::npos) {
      return failed("bad request method");
    }
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) return failed("http client");
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return failed("http client");
  // A stop wakes the poll below at once rather than at its next check.
  std::optional<std::stop_callback<MultiWake>> wake_on_stop;
  if (stop.stop_possible()) wake_on_stop.emplace(stop, MultiWake{multi.get()});

  // The transfer runs here, on the caller's thread, so that the idle time-out and the stop check
  // are ours to time: libcurl's own low-speed check only counts whole seconds.
  constexpr Millis kStopCheck{100};
  bool idle_expired = false;
  bool stop_asked = false;
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    const auto now = SteadyClock::now();
    Millis wait = kStopCheck;
    if (request.idle_timeout) {
      const auto quiet = std::chrono::duration_cast<Millis>(now - transfer.last_byte);
      if (quiet >= *request.idle_timeout) {
        idle_expired = true;
        break;
      }
      wait = std::min(wait, *request.idle_timeout - quiet);
    }
    if ((request.should_stop && request.should_stop()) || stop.stop_requested()) {
      stop_asked = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<Millis::rep>(wait.count(), 1)),
                    nullptr);
  }

  CURLcode code = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
      code = message->data.result;
      finished = true;
    }
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  wake_on_stop.reset();
  curl_multi_remove_handle(multi.get(), h);
  // A transfer cut short may leave its connection in a state no later request should meet.
  if (finished) pool_->give_back(std::move(multi));

  if (idle_expired) {
    return fail("http.timeout",
                {{"error", "no data for " + std::to_string(request.idle_timeout->count()) + " ms"}});
  }
  if (transfer.too_large) {
    return fail("http.too_large", {{"limit", static_cast<std::uint64_t>(*request.max_body)}});
  }
  if (stop_asked || transfer.stopped_by_caller) return fail("http.stopped");
  if (!finished) return failed("the transfer broke off");
  if (code != CURLE_OK) {
    std::string error =
        error_buffer[0] ? std::string(error_buffer.data()) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) return fail("http.timeout", {{"error", std::move(error)}});
    return failed(std::move(error));
  }
  transfer.response.status = status;
  if (!deliver_head(transfer)) return fail("http.stopped");
  return std::move(transfer.response);
}

}  // namespace zt::http
