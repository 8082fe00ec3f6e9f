/*
 * Checks how failure messages in the wording of libcurl, OpenSSL, glibc and the name resolver are
 * sorted into kinds and then shown in Russian, Ukrainian and English. Tables pair a raw message
 * with the expected key or the full expected line, and the loops set the language before they ask
 * for the text, because the lookup reads whatever language is current. The language and the
 * catalogues outlive a single call, so the fixture clears them around each test. One test gets its
 * message from a real lookup against a name server object it creates, which ties the resolver's
 * wording to the words the sorting looks for.
 */
#include "zav/i18n/system_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "net/resolve.hpp"
#include "net/testing/stalls.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::i18n {
namespace {

// The language and the catalogues are set through free functions, not held by an object of the
// test, so what one test sets would reach the next. Clearing them both before and after keeps the
// tests independent of their order.
class SystemDetail : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n_reset_for_tests();
    // A fatal failure in SetUp keeps the test body from running, so catalogues that do not
    // register are reported here and not as a wrong text in every case.
    ASSERT_TRUE(register_catalogues({}));
  }
  // GoogleTest calls this even after a fatal failure in SetUp or in the test, so the state is
  // cleared on those paths too.
  void TearDown() override { i18n_reset_for_tests(); }
};

// What libcurl and glibc actually write, each to its kind; the name look-up wins over the words
// that follow it.
TEST_F(SystemDetail, CommonFailuresGetTheirKind) {
  // Several messages hold the words of more than one kind, so they pin the order of the table as
  // well as its words. "Could not resolve host: x (Timeout was reached)" matches both the name
  // lookup and the time-out, and "SSL certificate problem" both the certificate and the plain
  // "ssl" entry. Moving a general entry above a special one makes these cases fail.
  const std::pair<const char*, const char*> cases[] = {
      {"Could not resolve host: updates.example.invalid", "system.not_resolved"},
      {"Could not resolve host: x (Timeout was reached)", "system.not_resolved"},
      {"getaddrinfo: Temporary failure in name resolution", "system.not_resolved"},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", "system.refused"},
      {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", "system.refused"},
      {"Connection timed out after 15001 milliseconds", "system.timed_out"},
      {"Operation timed out after 12000 milliseconds with 0 bytes received", "system.timed_out"},
      {"SSL certificate problem: unable to get local issuer certificate", "system.certificate"},
      {"OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to x:443", "system.tls"},
      {"Address already in use", "system.in_use"},
      {"Permission denied", "system.denied"},
      // A cut connection is no fault of TLS, though OpenSSL names its routines.
      {"error:0A000126:SSL routines::unexpected eof while reading", "system.cut"},
      {"Recv failure: Connection reset by peer", "system.cut"},
      {"Failure when receiving data from the peer", "system.cut"},
      {"Empty reply from server", "system.cut"},
      {"error:0A000086:SSL routines::certificate verify failed", "system.certificate"},
      {"error:0A000410:SSL routines::sslv3 alert handshake failure", "system.tls"},
      {"Failed to connect to 10.0.0.1 port 443 after 3 ms: Network is unreachable", "system.unreachable"},
      {"Failed to connect to x port 443 after 1 ms: Could not connect to server", "system.refused"},
  };
  // The fatal check comes first because reading an empty optional is undefined. It ends the test
  // at the first message without a kind, while a wrong kind is only noted and the loop goes on.
  for (const auto& [detail, key] : cases) {
    const auto found = system_detail_key(detail);
    ASSERT_TRUE(found) << detail;
    EXPECT_EQ(*found, key) << detail;
  }
  // No entry may match by accident: a plain status message has to stay without a kind, or its text
  // would be replaced. An empty message is shorter than the words of each entry, so the search
  // gives up on it before it compares a character.
  EXPECT_FALSE(system_detail_key("the release history answered status 500"));
  EXPECT_FALSE(system_detail_key(""));
}

// Each known kind reads wholly in the streamer's language, with the host, the port and the wait
// that libcurl names; the system's English words stay out. Numbers keep their units on their line.
TEST_F(SystemDetail, KnownKindsReadWhollyInEachLanguage) {
  // Holds both "ssl" and "unexpected eof", and names neither a host nor a wait, so the expected
  // lines have no brackets.
  const std::string eof = "error:0A000126:SSL routines::unexpected eof while reading";
  const std::string refused =
      "Failed to connect to 127.0.0.1 port 18863 after 0 ms: Couldn't connect to server";
  struct Case {
    Lang lang;
    std::string detail;
    std::string text;
  };
  const Case cases[] = {
      {Lang::ru, eof, "соединение оборвалось"},
      {Lang::uk, eof, "з’єднання обірвалося"},
      {Lang::en, eof, "the connection was cut"},
      {Lang::ru, refused, "в соединении отказано (127.0.0.1, порт\u00A018863)"},
      {Lang::uk, refused, "у з’єднанні відмовлено (127.0.0.1, порт\u00A018863)"},
      {Lang::en, refused, "connection refused (127.0.0.1, port\u00A018863)"},
      {Lang::ru, "Recv failure: Connection reset by peer", "соединение оборвалось"},
      {Lang::en, "Recv failure: Connection reset by peer", "the connection was cut"},
      {Lang::ru, "Connection timed out after 15001 milliseconds", "нет ответа вовремя (15\u00A0с)"},
      {Lang::uk, "Operation timed out after 2400 milliseconds with 0 bytes received",
       "немає відповіді вчасно (2\u00A0с)"},
      {Lang::en, "Failed to connect to x.test port 443 after 10002 ms: Timeout was reached",
       "no answer in time (x.test, port\u00A0443, 10\u00A0s)"},
      {Lang::en, "Resolving timed out after 80 milliseconds", "no answer in time (1\u00A0s)"},
      {Lang::ru, "Could not resolve host: updates.example.invalid",
       "имя узла не найдено (updates.example.invalid)"},
      {Lang::uk, "Could not resolve host: a.invalid (Timeout was reached)",
       "ім’я вузла не знайдено (a.invalid)"},
      {Lang::en, "getaddrinfo: Temporary failure in name resolution", "host name not found"},
      {Lang::ru, "SSL certificate problem: unable to get local issuer certificate",
       "сертификат сервера не признан"},
      {Lang::uk, "error:0A000086:SSL routines::certificate verify failed", "сертифікат сервера не визнано"},
      {Lang::en, "SSL certificate problem: certificate has expired",
       "the server's certificate was not accepted"},
      {Lang::ru, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to x:443",
       "не удалось установить защищённое соединение"},
      {Lang::uk, "Address already in use", "адреса вже зайнята"},
      {Lang::en, "Permission denied", "permission denied"},
      // The name lookup's failures by their kind, with the name it looked up.
      {Lang::ru, "Name lookup of www.donationalerts.com failed: name not found",
       "имя узла не найдено (www.donationalerts.com)"},
      {Lang::uk, "Name lookup of www.donationalerts.com failed: name not found",
       "ім’я вузла не знайдено (www.donationalerts.com)"},
      {Lang::en, "Name lookup of www.donationalerts.com failed: name not found",
       "host name not found (www.donationalerts.com)"},
      {Lang::ru, "Name lookup of a.test failed: the name has no address", "у имени нет адреса (a.test)"},
      {Lang::uk, "Name lookup of a.test failed: the name has no address", "ім’я не має адреси (a.test)"},
      {Lang::en, "Name lookup of a.test failed: the name has no address", "the name has no address (a.test)"},
      {Lang::ru, "Name lookup of a.test timed out", "нет ответа вовремя (a.test)"},
      {Lang::uk, "Name lookup of a.test timed out", "немає відповіді вчасно (a.test)"},
      {Lang::en, "Name lookup of a.test timed out", "no answer in time (a.test)"},
      {Lang::ru, "Name lookup of a.test was refused by the name server",
       "сервер имён отказал в поиске (a.test)"},
      {Lang::uk, "Name lookup of a.test was refused by the name server",
       "сервер імен відмовив у пошуку (a.test)"},
      {Lang::en, "Name lookup of a.test was refused by the name server",
       "the name server refused the lookup (a.test)"},
      {Lang::ru, "Name lookup of a.test failed: the name server failed", "сбой сервера имён (a.test)"},
      {Lang::uk, "Name lookup of a.test failed: the name server failed", "збій сервера імен (a.test)"},
      {Lang::en, "Name lookup of a.test failed: the name server failed", "the name server failed (a.test)"},
      {Lang::ru, "Name lookup of a.test failed: the lookup was cancelled", "поиск имени отменён (a.test)"},
      {Lang::uk, "Name lookup of a.test failed: the lookup was cancelled", "пошук імені скасовано (a.test)"},
      {Lang::en, "Name lookup of a.test failed: the lookup was cancelled",
       "the name lookup was cancelled (a.test)"},
      {Lang::ru, "Name lookup of a.test failed: the lookup could not run",
       "поиск имени не запустился (a.test)"},
      {Lang::en, "Name lookup of a.test failed: the lookup could not run",
       "the name lookup could not run (a.test)"},
      // c-ares' own words, as an older resolver gave them.
      {Lang::ru, "Domain name not found", "имя узла не найдено"},
      {Lang::uk, "DNS server returned answer with no data", "ім’я не має адреси"},
      // What no kind covers stays as the system wrote it, in every language.
      {Lang::ru, "status 502", "status 502"},
      {Lang::uk, "the release history answered status 500", "the release history answered status 500"},
      {Lang::en, "", ""},
  };
  // The language must be set before system_detail is called, since the text is looked up at that
  // moment. Language and message are printed on failure because the loop's own line does not tell
  // which row went wrong.
  for (const auto& [lang, detail, text] : cases) {
    i18n_set_lang(lang);
    EXPECT_EQ(system_detail(detail), text) << lang_code(lang) << ": " << detail;
  }
  // The loop leaves the language of its last row behind, so it is chosen anew for the sentences
  // below.
  i18n_set_lang(Lang::ru);
  // The result is also put into longer sentences as their {error}. That is why the texts of the
  // kinds start in lower case and carry no full stop.
  EXPECT_EQ(tr("updates.check_failed", {{"error", system_detail("Could not resolve host: a.invalid")}}),
            "Не удалось проверить обновления: имя узла не найдено (a.invalid)");
  EXPECT_EQ(tr("twitch.offline", {{"error", system_detail("Empty reply from server")}}),
            "Не удаётся связаться с Twitch: соединение оборвалось");
}

// A name that does not resolve, looked up against a name server that says so, reads wholly in each
// language with the name it looked up.
TEST_F(SystemDetail, ANameThatDoesNotResolveReadsWhollyInEachLanguage) {
  // Lives until the end of the test, so it is still there to answer while the lookup runs.
  net::testing::AnsweringNameServer dns(3);
  // Checked before use_name_server is called, so leaving the test here has no setting to undo.
  ASSERT_FALSE(dns.address().empty());
  net::use_name_server(dns.address());
  auto found = net::resolve("www.donationalerts.invalid", 443, std::chrono::seconds(10), nullptr);
  // The name server is a setting outside this test, not an argument of resolve. It is cleared
  // right after the lookup and before the next assertion, which could otherwise leave the test
  // with the setting still in place.
  net::use_name_server({});
  ASSERT_FALSE(found);
  // The message comes from the error itself instead of being typed in. If the resolver's wording
  // changes so that the kind or the name after "name lookup of" is no longer found, this test
  // shows it.
  const std::string detail = net::io_error_text(found.error());
  const std::pair<Lang, const char*> cases[] = {
      {Lang::ru, "имя узла не найдено (www.donationalerts.invalid)"},
      {Lang::uk, "ім’я вузла не знайдено (www.donationalerts.invalid)"},
      {Lang::en, "host name not found (www.donationalerts.invalid)"},
  };
  // One lookup serves all the languages, as the message itself does not depend on the language.
  for (const auto& [lang, text] : cases) {
    i18n_set_lang(lang);
    EXPECT_EQ(system_detail(detail), text) << lang_code(lang) << ": " << detail;
  }
}

// A failure that only has its catalogue key reads as the key's text; a key no catalogue has stays as
// it came.
TEST_F(SystemDetail, KeysReadAsTheirText) {
  i18n_set_lang(Lang::uk);
  // Compared with the catalogue and not with a fixed text, so rewording the entry does not break
  // the test. The key contains "timeout" but not "timeout was reached", so it matches no kind and
  // is looked up as a key.
  EXPECT_EQ(system_detail("twitch.timeout"), tr("twitch.timeout"));
  // Without this, the check above would also pass if the catalogue lacked the key and both sides
  // merely gave it back.
  EXPECT_NE(tr("twitch.timeout"), "twitch.timeout");
  // Lower-case letters, underscores and an inner dot make this look like a key, so it does go
  // through tr, which hands back a key it cannot find.
  EXPECT_EQ(system_detail("http.no_such_failure"), "http.no_such_failure");
}

}  // namespace
}  // namespace zt::i18n
