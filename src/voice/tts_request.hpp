// The maker's speech service: the request body for one phrase and the one synthesis request (with
// its one retry in the default voice), every failure turned into a short text in the interface
// language that the speech worker logs as the reason a phrase was skipped.
//
// Thread rules: any thread; tts_synthesize blocks for as long as the client's time-outs allow.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "codec/json/value.hpp"
#include "shared/http/client.hpp"

namespace zt::voice {

// The service's default voice and the one it falls back to.
inline constexpr std::string_view kDefaultSpeaker = "aidar";
// The maker's own voice reads shorter texts.
inline constexpr std::string_view kMakerSpeaker = "orv";
inline constexpr std::size_t kTextLimit = 600;
inline constexpr std::size_t kMakerTextLimit = 400;

// {"format": "mp3", "rate", "speaker", "text"} (written in that order), with the text cut to the
// speaker's limit in Unicode scalars: at the last white space of the allowed piece when there is one
// past its first character, else the whole piece.
[[nodiscard]] json::Value build_tts_request(std::string_view text, std::string_view speaker,
                                            std::string_view rate);

// The text part of build_tts_request.
[[nodiscard]] std::string cut_tts_text(std::string_view text, std::size_t limit);

// Where the service is and how to reach it.
struct SpeechService {
  // The maker's service, without a trailing '/'.
  std::string base_url;
  // The host that may receive the bearer token (the service's own).
  std::string host;
};

// The service host of a base URL ("https://host:port/path" gives "host"); "" when there is none.
[[nodiscard]] std::string url_host(std::string_view url);

// Audio bytes (never empty), or the reason in the interface language.
struct SynthesisError {
  std::string text;
};
using SynthesisResult = std::variant<std::string, SynthesisError>;

// The longest audio answer taken: a phrase of 600 characters is well under a megabyte of MP3.
inline constexpr std::size_t kMostAudioBytes = std::size_t{32} << 20;

// POST <base_url>/stream/api/tts with the phrase's token; the answer's steps as the service defines
// them, and one more request in the default voice when the service refuses the speaker. A request
// ends early (as "tts.offline" or "tts.cut") once `should_stop` says so.
[[nodiscard]] SynthesisResult tts_synthesize(const http::Client& client, const SpeechService& service,
                                             const std::string& token, const json::Value& body,
                                             const std::function<bool()>& should_stop = {});

}  // namespace zt::voice
