#include "voice/tts_request.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {

namespace {

SynthesisError reason(std::string_view key, const std::vector<MessageArg>& args = {}) {
  return SynthesisError{i18n::tr(key, args)};
}

// One request; the answer's steps except the speaker retry, which the caller makes.
struct Attempt {
  std::optional<SynthesisResult> result;  // empty: 400 with a speaker complaint
};

}  // namespace

std::string cut_tts_text(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t at = 0;
  std::size_t scalars = 0;
  // Where the last white space of the piece starts, when it is not the first scalar.
  std::optional<std::int32_t> last_space;
  while (at < length && scalars < limit) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_isUWhiteSpace(c) && scalars > 0) last_space = start;
    ++scalars;
  }
  if (at >= length) return std::string(text);
  if (!last_space) return std::string(text.substr(0, static_cast<std::size_t>(at)));
  // The piece ends before that white space, without the white space before it.
  std::int32_t end = *last_space;
  while (end > 0) {
    // The scalar before `end`: back over continuation bytes, then read it forwards.
    std::int32_t before = end - 1;
    while (before > 0 && end - before < 4 && (bytes[before] & 0xC0) == 0x80) --before;
    std::int32_t after = before;
    UChar32 c = 0;
    U8_NEXT(bytes, after, length, c);
    if (after != end || c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

json::Value build_tts_request(std::string_view text, std::string_view speaker, std::string_view rate) {
  const std::size_t limit = speaker == kMakerSpeaker ? kMakerTextLimit : kTextLimit;
  json::Value body = json::Value::object();
  body.set("format", "mp3");
  body.set("rate", rate);
  body.set("speaker", speaker);
  body.set("text", cut_tts_text(text, limit));
  return body;
}

std::string url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.find(':')));
}

namespace {

Attempt attempt(const http::Client& client, const SpeechService& service, const std::string& token,
                const json::Value& body, const std::function<bool()>& should_stop) {
  http::Request request;
  request.method = "POST";
  request.url = service.base_url + "/stream/api/tts";
  request.headers = {{"accept-language", std::string(i18n::lang_code(i18n::i18n_current_lang()))},
                     {"content-type", "application/json"}};
  request.bearer = http::Bearer{token, service.host};
  request.body = json::json_value_to_string(body);
  request.max_body = kMostAudioBytes;
  request.should_stop = should_stop;
  // The head is noted apart from the body: a connection that breaks after the head is an answer cut
  // off (or one whose status says enough), never a service out of reach.
  std::optional<long> head_status;
  request.on_head = [&](long status, const std::vector<http::Header>&) {
    head_status = status;
    return true;
  };
  std::string audio;
  request.on_body = [&](std::string_view piece) {
    audio.append(piece);
    return true;
  };
  auto sent = client.send(request);
  if (!sent) {
    const std::string& key = sent.error().key;
    if (key == "http.too_large") return {reason("tts.too_large")};
    // A time-out is the service's being too slow, whatever part of the answer had come.
    if (key == "http.timeout") return {reason("tts.timeout")};
    if (!head_status) return {reason("tts.offline")};
    if (*head_status == 200) return {reason("tts.cut")};
    // Another status whose body broke off is judged by the status alone.
    audio.clear();
  }
  const long status = sent ? sent->status : *head_status;
  if (status == 200) {
    if (audio.empty()) return {reason("tts.empty_audio")};
    return {SynthesisResult(std::move(audio))};
  }
  std::optional<std::string> error;
  if (auto parsed = json::parse_json(audio); parsed && parsed->is_object()) {
    if (const json::Value* found = parsed->find("error"); found && found->is_string())
      error = found->as_string();
  }
  if (status == 400 && error && error->find("speaker") != std::string::npos) {
    const json::Value* speaker = body.find("speaker");
    if (speaker && speaker->is_string() && speaker->as_string() != kDefaultSpeaker) return {};
  }
  if (error) {
    if (status == 422) return {reason("tts.nothing_to_read")};
    if (!error->empty() && *error != "bad body") return {SynthesisError{std::move(*error)}};
  }
  switch (status) {
    case 401: return {reason("tts.login")};
    case 422: return {reason("tts.nothing_to_read")};
    case 429: return {reason("tts.too_many")};
    case 503: return {reason("tts.busy")};
    default: return {reason("tts.status", {{"status", status}})};
  }
}

}  // namespace

SynthesisResult tts_synthesize(const http::Client& client, const SpeechService& service,
                               const std::string& token, const json::Value& body,
                               const std::function<bool()>& should_stop) {
  Attempt first = attempt(client, service, token, body, should_stop);
  if (first.result) return std::move(*first.result);
  json::Value again = body;
  again.set("speaker", kDefaultSpeaker);
  Attempt second = attempt(client, service, token, again, should_stop);
  // The retried speaker is the default one, so a second complaint is an answer, never a third try.
  return second.result ? std::move(*second.result) : SynthesisResult(SynthesisError{"speaker"});
}

}  // namespace zt::voice
