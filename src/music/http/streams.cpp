/*
 * Carries texts from sending threads to one connection thread through a bounded queue, and builds
 * the texts that pages get. Under one mutex, send() adds to the queue and next() takes from it,
 * waiting on the condition while it is empty. The flags for a dropped stream and a departed
 * receiver are never cleared, so either one is final. Texts given up in bulk are moved out under
 * the lock and freed after it, so a large release holds up no other thread. State views are built
 * by copying named fields, so a field not named here is left out.
 */
#include "music/http/streams.hpp"

#include <malloc.h>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {

std::deque<std::string> Subscriber::take_all() {
  std::deque<std::string> all;
  all.swap(queue_);
  bytes_ = 0;
  return all;
}

namespace {

// Texts let go of after a drop may be many megabytes; the allocator keeps freed memory for reuse
// unless asked to hand it back, and a stalled page must not leave the program that much larger.
void release(std::deque<std::string> texts) {
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.capacity();
  // The texts must be freed before malloc_trim() runs; left to the end of the function, they would
  // still be in use and could not be handed back.
  std::deque<std::string>().swap(texts);
  if (bytes >= (std::size_t(1) << 20)) ::malloc_trim(0);
}

}  // namespace

bool Subscriber::send(std::string_view text) {
  std::deque<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    if (gone_ || dropped_) return false;
    if (text.empty()) {
      // The callback runs with mutex_ held, so it must not call back into this subscriber: the
      // mutex is not recursive.
      if (!connected_ || connected_()) return true;
      dropped_ = true;
    } else if (queue_.size() >= limit_ || (!queue_.empty() && bytes_ + text.size() > byte_limit_)) {
      // One text larger than the byte bound still goes to a page that has read everything else.
      dropped_ = true;
      // With the default bound of 4194304 bytes and 4194300 queued, a text of 4 bytes still fits
      // and one of 5 ends the stream.
      dropped = take_all();
    } else {
      queue_.emplace_back(text);
      bytes_ += text.size();
    }
  }
  condition_.notify_all();
  if (!dropped.empty()) release(std::move(dropped));
  // Another thread may have dropped the stream since the lock was let go, so the flag is read
  // again.
  std::lock_guard lock(mutex_);
  return !dropped_;
}

void Subscriber::drop() {
  std::deque<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    dropped = take_all();
  }
  condition_.notify_all();
  release(std::move(dropped));
}

Subscriber::Next Subscriber::next(platform::Duration idle, std::string& out) {
  std::unique_lock lock(mutex_);
  condition_.wait_for(lock, idle, [this] { return dropped_ || !queue_.empty(); });
  // Tested before the queue, so a dropped stream ends even with texts still queued, as after a
  // failed probe.
  if (dropped_) return Next::ended;
  if (queue_.empty()) return Next::idle;
  out = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= out.size();
  return Next::message;
}

void Subscriber::receiver_gone() {
  std::deque<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    dropped = take_all();
  }
  release(std::move(dropped));
}

std::string page_view_of_message(std::string_view text) {
  if (!is_valid_utf8(text)) return std::string(text);
  auto parsed = json::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::string(text);
  const json::Value* t = parsed->find("t");
  if (!t || !t->is_string() || t->as_string() != "state") return std::string(text);
  return json::json_value_to_string(page_view_of_state(*parsed));
}

json::Value page_view_of_state(const json::Value& m) {
  auto copy = [](const json::Value& from, std::string_view key) {
    const json::Value* v = from.find(key);
    return v ? *v : json::Value();
  };
  json::Value view = json::Value::object();
  view.set("t", "state");
  for (auto key : {"enabled", "mode", "output", "volume", "muted", "look", "pos", "dur", "paused",
                   "playing_here", "seq"}) {
    // Other absent fields are sent as null; this one is left out.
    if (std::string_view(key) == "seq" && !m.find(key)) continue;
    view.set(key, copy(m, key));
  }
  const json::Value* current = m.find("current");
  if (current && current->is_object()) {
    json::Value c = json::Value::object();
    for (auto key : {"n", "title", "channel", "duration", "thumbnail", "video", "media"})
      c.set(key, copy(*current, key));
    view.set("current", std::move(c));
  } else {
    view.set("current", nullptr);
  }
  return view;
}

namespace {

json::Value overlay_strings() {
  return i18n::i18n_prefixed_entries("overlay.");
}

}  // namespace

std::string page_strings_json() {
  json::Value message = json::Value::object();
  message.set("t", "strings");
  message.set("s", overlay_strings());
  return json::json_value_to_string(message);
}

std::string fill_page_template(std::string_view html) {
  std::string page(html);
  constexpr std::string_view kLang = "/*LANG*/";
  constexpr std::string_view kStrings = "/*STRINGS*/{}";
  if (auto at = page.find(kLang); at != std::string::npos) {
    page.replace(at, kLang.size(), i18n::lang_code(i18n::i18n_current_lang()));
  }
  // The strings go in last, so a catalogue text is not searched for the language marker.
  if (auto at = page.find(kStrings); at != std::string::npos) {
    page.replace(at, kStrings.size(), json::json_value_to_string(overlay_strings()));
  }
  return page;
}

// For "/events?k=ab&n=7" and 'n' the pieces are "k=ab" and "n=7", giving "7"; "n=" gives an empty
// value and a bare "n" none. The result points into `target`, which must outlive it.
std::optional<std::string_view> query_parameter(std::string_view target, char name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece.size() >= 2 && piece[0] == name && piece[1] == '=') return piece.substr(2);
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace zt::music
