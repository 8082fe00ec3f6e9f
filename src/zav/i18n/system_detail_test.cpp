#include "zav/i18n/system_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::i18n {
namespace {

class SystemDetail : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n_reset_for_tests();
    ASSERT_TRUE(register_catalogues({}));
  }
  void TearDown() override { i18n_reset_for_tests(); }
};

// What libcurl and glibc actually write, each to its kind; the name look-up wins over the words
// that follow it.
TEST_F(SystemDetail, CommonFailuresGetTheirKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"Could not resolve host: updates.example.invalid", "system.not_resolved"},
      {"Could not resolve host: x (Timeout was reached)", "system.not_resolved"},
      {"getaddrinfo: Temporary failure in name resolution", "system.not_resolved"},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", "system.refused"},
      {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", "system.refused"},
      {"Connection timed out after 15001 milliseconds", "system.timed_out"},
      {"Operation timed out after 12000 milliseconds with 0 bytes received", "system.timed_out"},
      {"SSL certificate problem: unable to get local issuer certificate", "system.tls"},
      {"OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to x:443", "system.tls"},
      {"Address already in use", "system.in_use"},
      {"Permission denied", "system.denied"},
      // A cut connection is no fault of TLS, though OpenSSL names its routines.
      {"error:0A000126:SSL routines::unexpected eof while reading", "system.cut"},
      {"Recv failure: Connection reset by peer", "system.cut"},
      {"Failure when receiving data from the peer", "system.cut"},
      {"Empty reply from server", "system.cut"},
      {"error:0A000086:SSL routines::certificate verify failed", "system.tls"},
      {"Failed to connect to 10.0.0.1 port 443 after 3 ms: Network is unreachable", "system.unreachable"},
      {"Failed to connect to x port 443 after 1 ms: Could not connect to server", "system.refused"},
  };
  for (const auto& [detail, key] : cases) {
    const auto found = system_detail_key(detail);
    ASSERT_TRUE(found) << detail;
    EXPECT_EQ(*found, key) << detail;
  }
  EXPECT_FALSE(system_detail_key("the release history answered status 500"));
  EXPECT_FALSE(system_detail_key(""));
}

TEST_F(SystemDetail, TheKindInTheCurrentLanguageThenTheRawDetail) {
  i18n_set_lang(Lang::ru);
  EXPECT_EQ(system_detail("Could not resolve host: a.invalid"),
            "имя узла не найдено (Could not resolve host: a.invalid)");
  EXPECT_EQ(tr("updates.check_failed", {{"error", system_detail("Could not resolve host: a.invalid")}}),
            "Не удалось проверить обновления: имя узла не найдено (Could not resolve host: a.invalid)");
  i18n_set_lang(Lang::uk);
  EXPECT_EQ(system_detail("Address already in use"), "адреса вже зайнята (Address already in use)");
  i18n_set_lang(Lang::en);
  EXPECT_EQ(system_detail("Permission denied"), "permission denied (Permission denied)");
  // An unknown detail stays as it is, with nothing around it.
  EXPECT_EQ(system_detail("status 502"), "status 502");
}

// The donation feed's TLS failure and Twitch's details read in the streamer's language; a failure
// that only has its catalogue key reads as the key's text.
TEST_F(SystemDetail, FeedAndTwitchDetailsInRussianAndUkrainian) {
  const std::string eof = "error:0A000126:SSL routines::unexpected eof while reading";
  i18n_set_lang(Lang::ru);
  EXPECT_EQ(system_detail(eof), "соединение оборвалось (" + eof + ")");
  EXPECT_EQ(tr("twitch.offline", {{"error", system_detail("Empty reply from server")}}),
            "Не удаётся связаться с Twitch: соединение оборвалось (Empty reply from server)");
  i18n_set_lang(Lang::uk);
  EXPECT_EQ(system_detail(eof), "з'єднання обірвалося (" + eof + ")");
  EXPECT_EQ(tr("twitch.offline", {{"error", system_detail("Network is unreachable")}}),
            "Не вдається зв’язатися з Twitch: мережа недоступна (Network is unreachable)");
  EXPECT_EQ(system_detail("twitch.timeout"), tr("twitch.timeout"));
  EXPECT_NE(tr("twitch.timeout"), "twitch.timeout");
  // A key no catalogue has stays as it came.
  EXPECT_EQ(system_detail("http.no_such_failure"), "http.no_such_failure");
}

}  // namespace
}  // namespace zt::i18n
