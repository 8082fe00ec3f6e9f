/*
 * Keeps a connection to the relay's event stream open for one channel and passes what arrives to
 * the run's sink. Each started run has its own thread, which loops over connecting, reading and
 * pausing until the hub stops or the run's generation is outdated. Bytes go through the line
 * reader, which yields comments and events, and each connection finishes with an end kind that
 * sets the length of the next pause. While the relay can't serve, the sink is told to go direct,
 * with a reason where there is one to show.
 */
#include "chat/hub.hpp"

#include <unistd.h>

#include <algorithm>

#include "codec/json/parse.hpp"
#include "core/url_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStreamPath = "/twitch/api/stream";
// The relay's own event names.
constexpr std::string_view kGapEvent = "hub.gap";          // not a message key
constexpr std::string_view kStateEvent = "hub.state";      // not a message key
constexpr std::string_view kRevokedEvent = "hub.revoked";  // not a message key
// Longest sleep between two looks at the run's generation, whose change wakes nobody here.
constexpr auto kSlice = 250ms;
constexpr auto kNoTokenWait = 30s;
constexpr auto kDirectWait = 300s;
constexpr auto kReplacedWait = 30s;
constexpr std::uint32_t kFirstBackoff = 2;
constexpr std::uint32_t kMostBackoff = 60;
constexpr auto kLongConnection = 120s;
constexpr std::uint32_t kLeastRetryAfter = 5;
constexpr std::uint32_t kMostRetryAfter = 300;
constexpr std::uint32_t kDefaultRetryAfter = 60;
// An error answer's body is read this far; a reason is never longer.
constexpr std::size_t kMostErrorBody = 64 * 1024;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const std::string* string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Value* member = object.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

// Despite its name it returns any JSON value, an array or a number too, so callers test
// is_object() before they look up a member.
std::optional<json::Value> parse_object(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The prefix test lets parameters through, as in "text/event-stream; charset=utf-8".
bool is_event_stream(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  if (!std::ranges::all_of(*content_type, [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
    return false;
  return content_type->starts_with("text/event-stream");
}

}  // namespace

// Pieces may be cut anywhere, even inside a character, so an unfinished line waits in `line_` for
// the next call. False means a line was not valid UTF-8; items found before it are still in
// `items`.
bool SseReader::feed(std::string_view bytes, std::vector<SseItem>& items) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // A line is kept up to just past what an event may hold; the rest of a longer one is dropped.
    const std::size_t room = kMostEventData + 16 > line_.size() ? kMostEventData + 16 - line_.size() : 0;
    // "data: " takes 6 of the 16 spare bytes, so a value of exactly kMostEventData bytes still
    // fits whole.
    if (piece.size() > room) line_too_long_ = true;
    line_.append(piece.substr(0, std::min(piece.size(), room)));
    if (end == std::string_view::npos) return true;
    bytes.remove_prefix(end + 1);
    if (!take_line(items)) return false;
  }
  return true;
}

bool SseReader::take_line(std::vector<SseItem>& items) {
  std::string line = std::exchange(line_, {});
  const bool too_long = std::exchange(line_too_long_, false);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // A line that was cut may end in the middle of a character, so only whole lines are checked.
  if (!too_long && !is_valid_utf8(line)) return false;

  if (line.empty()) {
    // Nothing to deliver, but the flags must be reset: a single overlong data line leaves `data_`
    // empty with `data_too_long_` set, which would drop the next event.
    if (name_.empty() && data_.empty()) {
      has_data_ = false;
      data_too_long_ = false;
      return true;
    }
    // `id_` is not cleared with the rest: it stays in force for later events that bring no id of
    // their own.
    if (!data_too_long_ && data_.size() <= kMostEventData) items.emplace_back(SseEvent{name_, data_, id_});
    name_.clear();
    data_.clear();
    has_data_ = false;
    data_too_long_ = false;
    return true;
  }
  // Comments are passed on because even one of them shows that the stream is alive.
  if (line.front() == ':') {
    items.emplace_back(SseComment{});
    return true;
  }
  // Without a colon the whole line is the field name and its value is empty.
  const std::size_t colon = line.find(':');
  const std::string_view field = std::string_view(line).substr(0, colon);
  std::string_view value;
  if (colon != std::string::npos) {
    value = std::string_view(line).substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    if (too_long || data_.size() >= kMostEventData) {
      data_too_long_ = true;
    } else {
      // The lines "data: a" and "data: b" give "a\nb". The flag, unlike a test for empty text,
      // also keeps the break after an empty first line.
      if (has_data_) data_ += '\n';
      data_.append(value);
    }
    has_data_ = true;
  } else if (too_long) {
    // An event name or id that long is nobody's: dropped.
  } else if (field == "event") {
    name_ = std::string(value);
  } else if (field == "id") {
    // The id is sent back in a request header, where a control character such as a line break must
    // not appear.
    if (std::ranges::none_of(value, [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
      id_ = std::string(value);
    }
  }
  return true;
}

// Reads whole seconds only; a date or other text gives the default of 60. "0" gives 0, which the
// poll loop raises to its minimum.
std::uint32_t retry_after_seconds(std::optional<std::string_view> header) {
  if (!header) return kDefaultRetryAfter;
  std::string_view text = trim_ascii(*header);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultRetryAfter;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultRetryAfter;
    // Capped after each digit, so a number of any length can't overflow the next multiplication.
    seconds = std::min<std::uint64_t>(seconds * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 30);
  }
  return static_cast<std::uint32_t>(seconds);
}

// Turns a refused request into an end. The server's own message is preferred as the reason, and a
// translated text for the status stands in when the body has none or isn't JSON.
HubEnd hub_answer_end(long status, std::optional<std::string_view> retry_after, std::string_view body) {
  std::optional<json::Value> parsed = parse_object(body);
  std::string reason;
  std::string error;
  if (parsed) {
    if (const std::string* message = string_member(*parsed, "message")) {
      reason = *message;
      while (!reason.empty() && reason.back() == '.') reason.pop_back();
    }
    if (const std::string* code = string_member(*parsed, "error")) error = *code;
  }
  auto direct_text = [&](std::string_view fallback_key, const std::vector<MessageArg>& args = {}) {
    return i18n::tr("hub.direct", {{"reason", reason.empty() ? i18n::tr(fallback_key, args) : reason}});
  };
  switch (status) {
    case 400: return {HubEndKind::Direct, direct_text("hub.refused")};
    case 401: return {HubEndKind::Direct, direct_text("hub.login_refused")};
    case 403:
      // These two codes, like a 404, go direct without a text to show.
      if (error == "not_yours" || error == "not_allowed") return {HubEndKind::Direct, std::nullopt};
      return {HubEndKind::Direct, direct_text("hub.refused")};
    case 404: return {HubEndKind::Direct, std::nullopt};
    case 429: return {HubEndKind::TooMany, direct_text("hub.too_many"), retry_after_seconds(retry_after)};
    default:
      return {HubEndKind::Failed, direct_text("hub.status", {{"status", static_cast<std::int64_t>(status)}})};
  }
}

Hub::Hub(HubOptions options) : options_(std::move(options)), stop_wake_(options_.clock) {}

Hub::~Hub() {
  {
    std::lock_guard lock(stop_mutex_);
    // Set under the mutex that wait() sleeps with, so a thread between its test and its sleep
    // can't miss the wake-up.
    stopping_ = true;
  }
  stop_wake_.notify_all();
  std::vector<Running> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  // Joined from a local list, with neither mutex held.
  for (Running& running : threads) running.thread.join();
}

// An error text means that the thread could not be made; nothing is returned on success and also
// when the hub is already stopping.
std::optional<std::string> Hub::start(HubRun run) {
  std::lock_guard lock(threads_mutex_);
  if (stopping_) return std::nullopt;
  // Threads of older generations that have ended are let go here.
  std::erase_if(threads_, [](Running& running) {
    // The flag is the thread's last act, so joining here hardly waits, and threads still at work
    // are left alone.
    if (!running.done->load()) return false;
    running.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_named_thread(options_.make_thread, "chat-hub", [this, run = std::move(run), done] {
    hub_poll_task(run);
    done->store(true);
  });
  if (!thread) return thread.error();
  threads_.push_back(Running{std::move(*thread), std::move(done)});
  return std::nullopt;
}

bool Hub::current(const HubRun& run) const {
  return !stopping_.load() && run.generation->still_current(run.started);
}

// True when the time has passed and the run is still wanted, false as soon as it should end. It
// sleeps in slices because only a stop of the hub notifies the condition.
bool Hub::wait(const HubRun& run, platform::Duration duration) {
  const platform::MonotonicTime deadline = options_.clock.now() + duration;
  std::unique_lock lock(stop_mutex_);
  while (true) {
    if (!current(run)) return false;
    const platform::MonotonicTime now = options_.clock.now();
    if (now >= deadline) return true;
    stop_wake_.wait_until(lock, std::min(deadline, now + kSlice), [this] { return stopping_.load(); });
  }
}

// Gives 0 to modulus - 1 milliseconds from the process id and the time, so that many programs cut
// off together don't all return at once. The modulus must not be 0.
std::chrono::milliseconds Hub::jitter(std::uint32_t modulus) const {
  const auto pid = static_cast<std::uint64_t>(::getpid());
  const auto ms = static_cast<std::uint64_t>(options_.clock.unix_ms());
  return std::chrono::milliseconds((pid ^ ms) % modulus);
}

void Hub::hub_poll_task(const HubRun& run) {
  // Outlives the single connection, so the next one can ask to continue after the last event seen.
  std::string last_event_id;
  std::uint32_t backoff = kFirstBackoff;
  while (current(run)) {
    const platform::MonotonicTime began = options_.clock.now();
    // Fetched anew in each round, so a changed token is used without restarting the run.
    const std::string token = options_.maker_token ? options_.maker_token() : std::string();
    if (token.empty()) {
      run.sink(HubDirect{});
      if (!wait(run, kNoTokenWait)) return;
      continue;
    }
    const HubEnd end = hub_stream(run, token, last_event_id);
    platform::Duration pause{};
    switch (end.kind) {
      case HubEndKind::Stopped: return;
      case HubEndKind::Direct:
        run.sink(HubDirect{end.text});
        pause = kDirectWait;
        break;
      case HubEndKind::TooMany:
        run.sink(HubDirect{end.text});
        pause = std::chrono::seconds(std::clamp(end.retry_seconds, kLeastRetryAfter, kMostRetryAfter));
        break;
      case HubEndKind::Replaced:
        run.sink(HubDirect{});
        // 30 s and up to 4.999 s more.
        pause = kReplacedWait + jitter(5000);
        break;
      case HubEndKind::Failed:
        if (!current(run)) return;
        run.sink(HubDirect{end.text});
        // The pauses grow through 2, 4, 8, 16, 32 and 60 s; a connection that lasted over 120 s
        // starts them from 2 again.
        if (options_.clock.now() - began > kLongConnection) backoff = kFirstBackoff;
        pause = std::chrono::seconds(backoff) + jitter(1000);
        backoff = std::min(backoff * 2, kMostBackoff);
        break;
    }
    if (!wait(run, pause)) return;
  }
}

// Makes one connection and returns why it ended. The callbacks run during send() and leave their
// verdict in `end`, while `last_event_id` is updated for the caller as events arrive.
HubEnd Hub::hub_stream(const HubRun& run, const std::string& token, std::string& last_event_id) {
  if (!current(run)) return {HubEndKind::Stopped, std::nullopt};
  http::Request request;
  request.url = options_.service_url + std::string(kStreamPath) + "?ch=" + percent_encode(run.channel_id);
  request.bearer = http::Bearer{token, url_host(options_.service_url)};
  request.headers = {{"X-ZAV-Product", "stream"},
                     {"Accept", "text/event-stream"},
                     {"Accept-Language", std::string(i18n::lang_code(i18n::i18n_current_lang()))}};
  if (!last_event_id.empty()) request.headers.push_back({"Last-Event-ID", last_event_id});
  request.idle_timeout = options_.idle_timeout;

  long status = 0;
  bool head_seen = false;
  std::string error_body;
  std::optional<std::string> retry_after;
  std::optional<HubEnd> end;
  bool online_sent = false;
  SseReader reader;
  std::vector<SseItem> items;

  // One comment or event; an end when it ends the connection.
  auto handle = [&](const SseItem& item) -> std::optional<HubEnd> {
    // Reported at the first comment or event, not at status 200, which alone doesn't show that the
    // stream delivers.
    if (!online_sent) {
      online_sent = true;
      run.sink(HubOnline{});
    }
    const auto* event = std::get_if<SseEvent>(&item);
    if (event == nullptr) return std::nullopt;
    // Stored before the content is examined, so an event skipped below isn't asked for again after
    // a reconnect.
    if (!event->id.empty()) last_event_id = event->id;
    std::optional<json::Value> envelope = parse_object(event->data);
    if (!envelope) return std::nullopt;
    // An event that names another channel is skipped; one that names none is accepted.
    if (const std::string* ch = string_member(*envelope, "ch"); ch && *ch != run.channel_id)
      return std::nullopt;
    const std::string* inner_name = string_member(*envelope, "event");
    const std::string name = inner_name ? *inner_name : event->name;
    const json::Value* found = envelope->is_object() ? envelope->find("data") : nullptr;
    const json::Value data = found ? *found : json::Value();
    if (name == kGapEvent) {
      run.sink(HubGap{});
    } else if (name == kStateEvent) {
      const json::Value* linked = data.is_object() ? data.find("linked") : nullptr;
      // Only an explicit false ends the connection; a missing or odd value is ignored.
      if (linked && linked->is_bool() && !linked->as_bool()) return HubEnd{HubEndKind::Direct, std::nullopt};
    } else if (name == kRevokedEvent) {
      const std::string* why = string_member(data, "why");
      if (why && *why == "replaced") return HubEnd{HubEndKind::Replaced, std::nullopt};
      return HubEnd{HubEndKind::Direct, i18n::tr("hub.unlinked")};
    } else if (!name.starts_with("hub.")) {
      run.sink(HubNotification{name, data});
    }
    return std::nullopt;
  };

  request.on_head = [&](long answer_status, const std::vector<http::Header>& headers) {
    head_seen = true;
    status = answer_status;
    auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      for (const auto& h : headers) {
        if (h.name.size() == name.size() && std::ranges::equal(h.name, name, [](char a, char b) {
              return std::tolower(a) == std::tolower(b);
            })) {
          return h.value;
        }
      }
      return std::nullopt;
    };
    if (status == 200) {
      if (!is_event_stream(header("Content-Type"))) {
        end = HubEnd{HubEndKind::Direct, std::nullopt};
        return false;
      }
    } else if (auto value = header("Retry-After")) {
      retry_after = std::string(*value);
    }
    return current(run);
  };
  request.on_body = [&](std::string_view piece) {
    if (status != 200) {
      // Takes what still fits, which is nothing once the limit is reached, while reading goes on
      // to the end of the answer.
      error_body.append(piece.substr(0, kMostErrorBody - std::min(kMostErrorBody, error_body.size())));
      return true;
    }
    items.clear();
    const bool readable = reader.feed(piece, items);
    for (const SseItem& item : items) {
      if (!current(run)) {
        end = HubEnd{HubEndKind::Stopped, std::nullopt};
        return false;
      }
      if (auto ended = handle(item)) {
        end = std::move(ended);
        return false;
      }
      // Asked again because the sink just called may have made this run outdated.
      if (!current(run)) {
        end = HubEnd{HubEndKind::Stopped, std::nullopt};
        return false;
      }
    }
    // Tested after the loop, so the items read before the bad line are still delivered.
    if (!readable) {
      end = HubEnd{HubEndKind::Failed, i18n::tr("hub.silent")};
      return false;
    }
    return true;
  };
  request.should_stop = [&] { return !current(run); };

  Result<http::Response> sent = options_.client->send(request);
  // A callback's verdict comes before send()'s result, which may merely report the break that the
  // callback asked for.
  if (end) return *end;
  if (!current(run)) return {HubEndKind::Stopped, std::nullopt};
  if (!sent) {
    // After a 200 the stream had been open, so any error here, a timeout included, is told as the
    // relay falling silent.
    if (head_seen && status == 200) return {HubEndKind::Failed, i18n::tr("hub.silent")};
    if (sent.error().key == "http.timeout") return {HubEndKind::Failed, i18n::tr("hub.timeout")};
    return {HubEndKind::Failed, i18n::tr("hub.offline")};
  }
  // The server closed the stream in the ordinary way; it still counts as failed, so the loop
  // reconnects after a pause.
  if (status == 200) return {HubEndKind::Failed, i18n::tr("hub.closed")};
  return hub_answer_end(sent->status, retry_after, error_body);
}

}  // namespace zt::chat
