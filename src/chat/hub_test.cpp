// The relay's event-stream reader and its answer table, without a network.
#include "chat/hub.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "platform/fake/fake_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

// Feeds everything in one piece to a fresh reader. Items completed before an unreadable line are
// still returned; `readable` tells whether the feed succeeded.
std::vector<SseItem> read_all(std::string_view bytes, bool* readable = nullptr) {
  SseReader reader;
  std::vector<SseItem> items;
  const bool ok = reader.feed(bytes, items);
  if (readable) *readable = ok;
  return items;
}

SseEvent event(std::string name, std::string data, std::string id = {}) {
  return SseEvent{std::move(name), std::move(data), std::move(id)};
}

// One stream for both the grammar test and the split test. It mixes a comment, fields with and
// without a space after the colon, an unknown field, bare field names and repeated blank lines.
constexpr std::string_view kStream =
    ": hello\n"
    "event: hub.gap\n"
    "data: {\"event\":\"hub.gap\"}\n"
    "id: 7\n"
    "\n"
    "data: line one\n"
    "data:line two\n"
    "retry: 100\n"
    "\n"
    "event\n"
    "\n"
    "\n"
    "id: 8\n"
    "data\n"
    "data: x\n"
    "\n";

// The id is taken when the blank line ends the event, so "id: 7" counts although it follows the
// data. The second event has no id line and keeps 7. A bare "data" adds an empty line, which gives
// "\nx" once "x" joins it.
TEST(SseReader, FieldsCommentsAndIdsThatCarryOver) {
  const std::vector<SseItem> expected = {
      SseComment{},
      event("hub.gap", "{\"event\":\"hub.gap\"}", "7"),
      event("", "line one\nline two", "7"),
      // A bare "event" line is a field with an empty value: nothing to end.
      event("", "\nx", "8"),
  };
  EXPECT_EQ(read_all(kStream), expected);
}

// A cut may fall inside a field name, a value or between two line ends, so the reader has to keep
// its partial line and its partial event between feeds. The first and last splits also feed an
// empty piece.
TEST(SseReader, TheSameEventsWhateverTheSplit) {
  const std::vector<SseItem> whole = read_all(kStream);
  for (std::size_t at = 0; at <= kStream.size(); ++at) {
    SseReader reader;
    std::vector<SseItem> items;
    ASSERT_TRUE(reader.feed(kStream.substr(0, at), items));
    ASSERT_TRUE(reader.feed(kStream.substr(at), items));
    EXPECT_EQ(items, whole) << "split at " << at;
  }
  // And one byte at a time.
  SseReader reader;
  std::vector<SseItem> items;
  for (char c : kStream) ASSERT_TRUE(reader.feed(std::string_view(&c, 1), items));
  EXPECT_EQ(items, whole);
}

// Only CRs at the end of a line are dropped; one inside an id is a control character and voids
// that id. An event whose data is empty is not delivered, even with a "data:" line.
TEST(SseReader, LineEndsAndIds) {
  struct Case {
    std::string_view bytes;
    std::vector<SseItem> items;
  };
  const Case cases[] = {
      {"event: a\r\ndata: 1\r\n\r\n", {event("a", "1")}},
      {"data: 1\r\r\n\n", {event("", "1")}},
      // An id holding a control character is ignored; the one before stays.
      {"id: good\ndata: 1\n\nid: ba\rd\ndata: 2\n\nid: n\x01ul\ndata: 3\n\n",
       {event("", "1", "good"), event("", "2", "good"), event("", "3", "good")}},
      {std::string_view("id: a\0b\ndata: 1\n\n", 17), {event("", "1")}},
      // An empty id clears it.
      {"id: 5\ndata: 1\n\nid\ndata: 2\n\n", {event("", "1", "5"), event("", "2", "")}},
      // Nothing but a blank line: no event.
      {"\n\n\n", {}},
      {"data:\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.bytes), c.items) << c.bytes;
}

// The limit counts the data of the whole event, not one line. One byte too many drops the event,
// and so does a second line on top of exactly 1 MiB. The blank line resets the state, so the next
// event is whole again.
TEST(SseReader, AnEventOverOneMebibyteIsDroppedAndTheNextArrives) {
  const std::string big(kMostEventData + 1, 'a');
  const std::string exact(kMostEventData, 'b');
  std::string bytes = "data: " + big + "\n\ndata: after\n\n";
  EXPECT_EQ(read_all(bytes), (std::vector<SseItem>{event("", "after")}));
  // Exactly 1 MiB passes; more lines on top of it do not.
  EXPECT_EQ(read_all("data: " + exact + "\n\n"), (std::vector<SseItem>{event("", exact)}));
  EXPECT_EQ(read_all("data: " + exact + "\ndata: x\n\ndata: y\n\n"), (std::vector<SseItem>{event("", "y")}));
  // A huge line is not kept whole in memory on its way.
  SseReader reader;
  std::vector<SseItem> items;
  // Eight pieces of 1 MiB form one line far over the limit. The comment after it shows that the
  // reader finds the next line again; the dropped event leaves no item.
  const std::string chunk(1 << 20, 'c');
  ASSERT_TRUE(reader.feed("data: ", items));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(reader.feed(chunk, items));
  ASSERT_TRUE(reader.feed("\n\n: ping\n", items));
  EXPECT_EQ(items, (std::vector<SseItem>{SseComment{}}));
}

// A bad line fails the feed, but the comment completed before it stays in the list.
TEST(SseReader, ALineThatIsNotUtf8BreaksTheStream) {
  bool readable = true;
  const auto items = read_all(": fine\ndata: \xff\xfe\n\n", &readable);
  EXPECT_FALSE(readable);
  EXPECT_EQ(items, (std::vector<SseItem>{SseComment{}}));
  // Cyrillic is fine, also split inside a letter.
  SseReader reader;
  std::vector<SseItem> got;
  const std::string text = "data: привет\n\n";
  // "data: " takes six bytes, so the cut at 7 falls between the two bytes of the first letter. The
  // UTF-8 check must wait for the whole line, or this valid text would be refused.
  ASSERT_TRUE(reader.feed(std::string_view(text).substr(0, 7), got));
  ASSERT_TRUE(reader.feed(std::string_view(text).substr(7), got));
  EXPECT_EQ(got, (std::vector<SseItem>{event("", "привет")}));
}

// Signs other than "+", fractions and words count as unreadable and give 60. A number too large
// for the type is still a number: it gives the cap of 2^30 seconds instead of the default.
TEST(HubAnswers, RetryAfter) {
  const std::pair<std::optional<std::string_view>, std::uint32_t> cases[] = {
      {std::nullopt, 60}, {"2", 2},     {" 900 ", 900},
      {"+7", 7},          {"", 60},     {"1.5", 60},
      {"-3", 60},         {"soon", 60}, {"99999999999999999999", 1u << 30},
  };
  for (const auto& [header, seconds] : cases)
    EXPECT_EQ(retry_after_seconds(header), seconds) << header.value_or("<none>");
}

// A message from the body is used without its trailing dots; if nothing is left, as with "...",
// the text names the status instead. 404 and the two named 403 errors go direct with no text, even
// when a message is present. A body that is not readable JSON falls back in the same way as an
// empty one.
TEST(HubAnswers, StatusTable) {
  // Must come before the table, whose expected texts are translated while it is built.
  config::testing::use_app_catalogues();
  auto direct = [](std::string reason) { return i18n::tr("hub.direct", {{"reason", std::move(reason)}}); };
  struct Case {
    long status;
    std::string_view body;
    HubEnd end;
  };
  const Case cases[] = {
      {400, "", {HubEndKind::Direct, direct(i18n::tr("hub.refused"))}},
      {401, "{}", {HubEndKind::Direct, direct(i18n::tr("hub.login_refused"))}},
      {401, R"({"message":"Token expired..."})", {HubEndKind::Direct, direct("Token expired")}},
      {403, R"({"error":"not_yours"})", {HubEndKind::Direct, std::nullopt}},
      {403, R"({"error":"not_allowed","message":"No."})", {HubEndKind::Direct, std::nullopt}},
      {403, R"({"error":"other"})", {HubEndKind::Direct, direct(i18n::tr("hub.refused"))}},
      {404, R"({"message":"x"})", {HubEndKind::Direct, std::nullopt}},
      {429, "", {HubEndKind::TooMany, direct(i18n::tr("hub.too_many")), 60}},
      {503, R"({"message": "Busy."})", {HubEndKind::Failed, direct("Busy")}},
      {503, R"({"message": "..."})", {HubEndKind::Failed, direct(i18n::tr("hub.status", {{"status", 503}}))}},
      {500, "<html>\xff", {HubEndKind::Failed, direct(i18n::tr("hub.status", {{"status", 500}}))}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hub_answer_end(c.status, std::nullopt, c.body), c.end) << c.status << c.body;
  // The header value comes through unbounded here; the 5 s minimum is applied to the wait, not to
  // the answer.
  EXPECT_EQ(hub_answer_end(429, "2", "").retry_seconds, 2u);
}

// The thread maker throws, and `start` turns the exception into its text. The null client and the
// empty callbacks are never used because no hub thread runs. `no_thread` is declared before the
// hub because the maker refers to it.
TEST(HubStart, AHubThreadThatCannotStartSaysWhyAndNothingRuns) {
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again));
  platform::fake::FakeClock clock;
  Hub hub(HubOptions{.clock = clock,
                     .client = nullptr,
                     .service_url = "https://127.0.0.1:1",
                     .maker_token = {},
                     .make_thread = [&](std::function<void()>) -> std::thread { throw no_thread; }});
  Generation generation;
  EXPECT_EQ(hub.start(HubRun{.channel_id = "b-1", .generation = &generation, .started = 0, .sink = {}}),
            std::string(no_thread.what()));
}

}  // namespace
}  // namespace zt::chat
