/*
 * Checks the path of a phrase from text to audio or error: how its text is cut, what is sent, and
 * how each kind of answer turns into a result. The synthesis tests send real requests through an
 * HTTP client to a fake TLS service, whose recorded requests show what was sent and how often.
 * Reasons are compared as English text, so the catalogues have to be loaded and the language has
 * to be English by then.
 */
#include "voice/tts_request.hpp"

#include <gtest/gtest.h>

#include "codec/json/writer.hpp"
#include "fakes/audio_clips.hpp"
#include "fakes/speech_service.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {
namespace {

using fakes::SpeechAnswer;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(BuildTtsRequest, CutsAtTheLastWhiteSpaceWithinTheSpeakersLimit) {
  struct Case {
    std::string name;
    std::string text;
    std::string speaker;
    std::string sent;
  };
  // "word " is five scalars: 120 of them fill 600 exactly.
  const std::string words = repeat("word ", 140);  // 700
  // With no white space to cut at, the piece is cut hard after 600 scalars.
  const std::string solid = std::string(650, 'x');
  // A blank that is the very first scalar is no place to cut, as nothing would be left; the blank
  // and 599 letters are sent.
  const std::string first_blank = " " + std::string(700, 'y');
  // Each word with its blank is 6 scalars but 11 bytes. A limit counted in bytes would cut after
  // some 54 words, where the right cut keeps 100.
  const std::string cyrillic = repeat("слово ", 110);  // 660 scalars, 1210 bytes
  // In the last case scalar 600 is the third blank of the 120th group. The cut steps back over the
  // two blanks before it as well, leaving 119 * 5 + 2 = 597 scalars. A text within its limit is
  // returned untouched, outer blanks included.
  const Case cases[] = {
      {"700 with blanks", words, "aidar", repeat("word ", 119) + "word"},
      {"orv's 400", words, "orv", repeat("word ", 79) + "word"},
      {"650 without white space", solid, "baya", std::string(600, 'x')},
      {"white space only first", first_blank, "aidar", first_blank.substr(0, 600)},
      {"Cyrillic counts scalars", cyrillic, "aidar", repeat("слово ", 99) + "слово"},
      {"short stays whole", "  hi  ", "aidar", "  hi  "},
      {"exactly the limit", std::string(600, 'z'), "aidar", std::string(600, 'z')},
      {"runs of blanks go with the cut", repeat("ab   ", 130), "aidar", repeat("ab   ", 119) + "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value body = build_tts_request(c.text, c.speaker, "fast");
    EXPECT_EQ(body.find("text")->as_string(), c.sent);
    EXPECT_EQ(body.find("speaker")->as_string(), c.speaker);
  }
  // Compared as written text, because looking fields up by name would not show their order.
  EXPECT_EQ(json::json_value_to_string(build_tts_request("hi", "aidar", "medium")),
            R"({"format":"mp3","rate":"medium","speaker":"aidar","text":"hi"})");
}

class TtsSynthesize : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::use_app_catalogues(); }

  // Makes a new client for each call, so that a test can choose its own time-out. The default
  // speaker here is not the service's default voice, which leaves the retry possible.
  SynthesisResult speak(const std::string& speaker = "baya",
                        std::chrono::milliseconds total = std::chrono::seconds(5)) {
    http::Client client({.user_agent = "test",
                         .total_timeout = total,
                         .connect_timeout = total,
                         .ca_file = certs_.ca_file.string()});
    return tts_synthesize(client, {service_.base_url(), "127.0.0.1"}, "tok-1",
                          build_tts_request("привет", speaker, "medium"));
  }
  // Success becomes the marker "<audio>", so one string comparison covers both outcomes and a
  // failed check prints the reason.
  static std::string error_of(const SynthesisResult& result) {
    auto* error = std::get_if<SynthesisError>(&result);
    return error ? error->text : "<audio>";
  }

  // The certificates are declared before the service because it is built from them; the client is
  // given the same CA file to verify it.
  fakes::TestCertificates certs_ = fakes::make_test_certificates();
  fakes::FakeSpeechService service_{certs_};
};

TEST_F(TtsSynthesize, SendsThePhraseWithItsTokenAndLanguageAndGivesTheAudio) {
  const std::string mp3 = fakes::audio_clip({.format = "mp3", .seconds = 0.3});
  service_.answer(SpeechAnswer::audio(mp3));
  i18n::i18n_set_lang(i18n::Lang::uk);
  const SynthesisResult result = speak("aidar");
  // Set back before the first assertion: a failed ASSERT leaves the test at once, and the language
  // would stay changed for later tests.
  i18n::i18n_set_lang(i18n::Lang::en);
  ASSERT_EQ(error_of(result), "<audio>");
  EXPECT_EQ(std::get<std::string>(result), mp3);
  const auto requests = service_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/stream/api/tts");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("accept-language"), "uk");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"format":"mp3","rate":"medium","speaker":"aidar","text":"привет"})");
}

TEST_F(TtsSynthesize, EveryAnswerBecomesItsReason) {
  struct Case {
    SpeechAnswer answer;
    std::string reason;
  };
  // The rows follow the order of the decisions. A 422 has its fixed reason whatever the body says;
  // otherwise a non-empty "error" text is quoted, unless it is "bad body". What remains is judged
  // by status. The broken 400 is not JSON, so it can't count as a complaint about the speaker, and
  // the array sent with 418 has no "error" field to quote.
  const Case cases[] = {
      {SpeechAnswer::audio(""), "the voice server sent empty audio"},
      {SpeechAnswer::cut_off(std::string(5000, 'a')), "the voice server's answer was cut off"},
      // The head came, so the service was reached: a 200 is cut off, another status says enough.
      {SpeechAnswer::broken(200, ""), "the voice server's answer was cut off"},
      {SpeechAnswer::broken(503, R"({"err)"), "the voice server is busy"},
      {SpeechAnswer::broken(400, R"({"error": "speak)"), "the voice server answered 400"},
      {SpeechAnswer::broken(200, "", kMostAudioBytes + 1), "the voice server's answer is too large"},
      {SpeechAnswer::with_status(422, R"({"error": "whatever it says"})"), "nothing to read in the message"},
      {SpeechAnswer::with_status(422, "no json"), "nothing to read in the message"},
      {SpeechAnswer::with_status(401, "{}"), "sign in to your ZAV account"},
      {SpeechAnswer::with_status(429, ""), "too many phrases in a row"},
      {SpeechAnswer::with_status(503, "{}"), "the voice server is busy"},
      {SpeechAnswer::with_status(500, R"({"error": "busy"})"), "busy"},
      {SpeechAnswer::with_status(500, R"({"error": "bad body"})"), "the voice server answered 500"},
      {SpeechAnswer::with_status(500, R"({"error": ""})"), "the voice server answered 500"},
      {SpeechAnswer::with_status(500, "<html>oops</html>"), "the voice server answered 500"},
      {SpeechAnswer::with_status(400, R"({"error": "text too long"})"), "text too long"},
      {SpeechAnswer::with_status(418, R"(["error"])"), "the voice server answered 418"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    service_.answer(c.answer);
    // Each row speaks as "baya", so the 400 rows also show that an answer not naming the speaker
    // is reported without a retry.
    EXPECT_EQ(error_of(speak()), c.reason);
  }
}

TEST_F(TtsSynthesize, ARefusedSpeakerIsTriedOnceMoreInTheDefaultVoice) {
  service_.answer_speaker("baya", SpeechAnswer::with_status(400, R"({"error": "speaker"})"));
  // The complaint is recognised by the word "speaker" anywhere in the error text, so this longer
  // wording leads to a retry too.
  service_.answer_speaker("kseniya", SpeechAnswer::with_status(400, R"({"error": "unknown speaker name"})"));
  service_.answer_speaker("aidar", SpeechAnswer::audio("ID3-audio"));
  EXPECT_EQ(error_of(speak("baya")), "<audio>");
  EXPECT_EQ(error_of(speak("kseniya")), "<audio>");
  auto requests = service_.server().requests();
  // Two calls with two requests each; the request at index 1 is the retry of the first call.
  ASSERT_EQ(requests.size(), 4u);
  // The retry replaces the speaker alone: the text and the token are those of the first request.
  EXPECT_NE(requests[1].body.find(R"("speaker":"aidar")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("text":"привет")"), std::string::npos);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok-1");

  // The default voice refused too: its words are the reason, and no third request goes.
  service_.answer_speaker("aidar", SpeechAnswer::with_status(400, R"({"error": "speaker"})"));
  // The reason is the service's own error text: a complaint about the default voice is treated
  // like other quoted errors.
  EXPECT_EQ(error_of(speak("baya")), "speaker");
  // The 4 requests from before, plus the first try and its one retry.
  EXPECT_EQ(service_.server().requests().size(), 6u);
  // Asking for the default voice from the start leaves nothing to fall back to, so this call adds
  // a single request, the 7th.
  EXPECT_EQ(error_of(speak("aidar")), "speaker");
  EXPECT_EQ(service_.server().requests().size(), 7u);
}

TEST_F(TtsSynthesize, NoAnswerIsATimeOutOrOffline) {
  // The time-out of 300 ms keeps the test short. It is recognised before the code asks whether a
  // head had come, so a silent service is not reported as out of reach.
  service_.answer(SpeechAnswer::stalled());
  EXPECT_EQ(error_of(speak("baya", std::chrono::milliseconds(300))),
            "the voice server didn't answer in time");

  http::Client client(
      {.user_agent = "test", .total_timeout = std::chrono::seconds(5), .ca_file = certs_.ca_file.string()});
  // The port was in use a moment ago and is free once the server's scope ends, so a connection to
  // it is refused. With no head received, the result is the offline reason.
  std::uint16_t closed_port = 0;
  {
    fakes::FakeHttpServer gone;
    closed_port = gone.port();
  }
  const SynthesisResult refused =
      tts_synthesize(client, {"https://127.0.0.1:" + std::to_string(closed_port), "127.0.0.1"}, "tok",
                     build_tts_request("hi", "aidar", "medium"));
  EXPECT_EQ(error_of(refused), "can't reach the voice server");
}

TEST(UrlHost, TakesTheHostOfTheServiceAddress) {
  EXPECT_EQ(url_host("https://api.example.net/base"), "api.example.net");
  EXPECT_EQ(url_host("https://127.0.0.1:8443"), "127.0.0.1");
  // The brackets are handled before the port: cutting "[::1]:8443" at its first colon would leave
  // just "[".
  EXPECT_EQ(url_host("https://[::1]:8443/x"), "::1");
}

}  // namespace
}  // namespace zt::voice
