/*
 * Exercises the catalogue against real files in a temporary folder and a local fake HTTP server.
 * The first two tests cover loading, id checks and the exact JSON forms. The sync test is one long
 * sequence on a single state and server: each step starts from the versions and documents the step
 * before left, so its steps cannot be reordered.
 */
#include "ai/catalogue_files.hpp"

#include <gtest/gtest.h>

#include "codec/json/writer.hpp"
#include "fakes/http_server.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/files.hpp"
#include "shared/http/clients.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

using namespace std::chrono_literals;

std::string read(const std::filesystem::path& p) {
  // An absent file reads as "<missing>", which keeps it distinct from an empty one.
  return platform::read_file(p).value().value_or("<missing>");
}
void write(const std::filesystem::path& p, std::string_view text) {
  // A fatal assertion needs a void function and leaves only this helper; the calling test is
  // marked failed but runs on.
  ASSERT_TRUE(platform::write_file_replacing(p, text, "t.tmp"));
}

TEST(GamesCatalogue, LoadsWhatTheFolderHolds) {
  platform::fake::TempDir dir;
  auto none = load_games_catalogue(dir / "no-such-folder");
  EXPECT_TRUE(none->games_list().empty());
  EXPECT_TRUE(game_catalogue_json(*none, "dota2").is_null());

  // The first entry has an unknown key and lacks "exe" and "version", so it must load with an
  // empty list and 0. The third has a slash in its id and must vanish without spoiling the other
  // two.
  write(dir / "list.json",
        R"([{"id":"dota2","name":"Dota 2","extra":1},{"id":"cs2","name":"CS2","exe":["cs2"],"version":3},
                               {"id":"../x","name":"bad"}])");
  write(dir / "dota2.json", R"({"actions":[{"id":"tp"}]})");
  write(dir / "cs2.json", "{broken");
  auto ai = load_games_catalogue(dir.path());
  const std::vector<GameInfo> want = {{"dota2", "Dota 2", {}, 0}, {"cs2", "CS2", {"cs2"}, 3}};
  EXPECT_EQ(ai->games_list(), want);
  EXPECT_EQ(json::json_value_to_string(game_catalogue_json(*ai, "dota2")), R"({"actions":[{"id":"tp"}]})");
  // The broken document leaves cs2 in the list but without a document.
  EXPECT_FALSE(ai->has_game_doc("cs2"));

  // In turn: text after the list, a missing name, a repeated key, a negative version, a version
  // written as a fraction, and an object in place of the list. Each must empty the whole
  // catalogue, although dota2.json is still in the folder.
  for (const char* broken : {R"([{"id":"a","name":"A"}] x)", R"([{"id":"a"}])",
                             R"([{"id":"a","name":"A","id":"b"}])", R"([{"id":"a","name":"A","version":-1}])",
                             R"([{"id":"a","name":"A","version":1.0}])", R"({"id":"a"})"}) {
    write(dir / "list.json", broken);
    EXPECT_TRUE(load_games_catalogue(dir.path())->games_list().empty()) << broken;
  }
}

TEST(GamesCatalogue, IdsAndForms) {
  // The last id is exactly at the 64-byte limit; the 65-byte one further down must fail.
  for (const std::string& ok :
       std::vector<std::string>{"dota2", "cs2", "a.b-c_d", "..a", std::string(64, 'x')}) {
    EXPECT_TRUE(is_acceptable_game_id(ok)) << ok;
  }
  // The Cyrillic id fails because its UTF-8 bytes lie outside the ASCII ranges, and "a%2f" because
  // the percent sign is not allowed.
  for (const char* bad : {"", ".", "..", "a/b", "a b", "игра", "a%2f"})
    EXPECT_FALSE(is_acceptable_game_id(bad)) << bad;
  EXPECT_FALSE(is_acceptable_game_id(std::string(65, 'x')));
  EXPECT_EQ(serialize_game_info({"dota2", "Dota \"2\"", {"dota2.exe"}, 7}),
            R"({"id":"dota2","name":"Dota \"2\"","exe":["dota2.exe"],"version":7})");
  EXPECT_EQ(serialize_game_context("dota2", "npc_dota_hero_axe"),
            R"({"game":"dota2","hero":"npc_dota_hero_axe"})");
}

// The certificates are made once and shared by the suite's tests. Each client is told to trust
// their CA file, which lets it accept the fake server.
class CatalogueSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new fakes::TestCertificates(fakes::make_test_certificates()); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  std::shared_ptr<const http::Client> client() {
    http::ClientDefaults defaults;
    defaults.ca_file = certs_->ca_file.string();
    // Kept in the fixture so that the factory lives as long as the test using its client.
    clients_ = std::make_unique<http::HttpClients>(defaults);
    return clients_->build_http_client(5s);
  }
  static fakes::TestCertificates* certs_;
  std::unique_ptr<http::HttpClients> clients_;
};
fakes::TestCertificates* CatalogueSync::certs_ = nullptr;

TEST_F(CatalogueSync, DownloadsWhatChangedAndStopsAtTheFirstFailure) {
  i18n::i18n_reset_for_tests();
  // The message needs its {error} placeholder: the failing step below looks for the status code in
  // the text.
  ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"http":{"failed":"request failed: {error}"}})"));
  platform::fake::TempDir dir;
  fakes::FakeHttpServer server(certs_->server_cert, certs_->server_key);
  // No answer is scripted for the "../etc" entry, so asking for it would show up in
  // `unscripted()`.
  server.answer("GET", "/games", 200,
                R"([{"id":"dota2","name":"Dota 2","version":1},{"id":"cs2","name":"CS2","version":1},
                    {"id":"apex","name":"Apex","version":1},{"id":"../etc","name":"bad","version":1}])");
  server.answer("GET", "/games/dota2", 200,
                R"({"actions":[{"id":"tp","name_en":"Teleport"}],"name":"Dota 2"})");
  server.answer("GET", "/games/cs2", 200, R"({"actions":[]})");
  server.answer("GET", "/games/apex", 200, "{}");
  MakerService service(client(), server.base_url(), [] { return std::string("secret"); });
  auto ai = load_games_catalogue(dir / "games");

  ASSERT_TRUE(sync_games_catalogue(*ai, service));
  EXPECT_EQ(ai->games_list().size(), 3u);  // the bad id is skipped
  EXPECT_EQ(read(dir / "games" / "dota2.json"),
            R"({"actions":[{"id":"tp","name_en":"Teleport"}],"name":"Dota 2"})");
  EXPECT_EQ(
      read(dir / "games" / "list.json"),
      R"([{"id":"dota2","name":"Dota 2","exe":[],"version":1},{"id":"cs2","name":"CS2","exe":[],"version":1},)"
      R"({"id":"apex","name":"Apex","exe":[],"version":1}])");
  auto first = server.requests();
  // One request for the list and three for the documents.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(first[0].header("accept-language"), "en");
  EXPECT_TRUE(server.unscripted().empty());

  // Nothing changed: only the list is asked for, and the list is written again.
  std::filesystem::remove(dir / "games" / "list.json");
  ASSERT_TRUE(sync_games_catalogue(*ai, service));
  // Four earlier requests plus one for the list. The versions compared come from memory, so
  // deleting list.json causes no document downloads.
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_NE(read(dir / "games" / "list.json"), "<missing>");

  // New versions, and the third document fails: the first two are updated, the list is not.
  server.answer("GET", "/games", 200,
                R"([{"id":"dota2","name":"Dota 2","version":2},{"id":"cs2","name":"CS2","version":2},
                    {"id":"apex","name":"Apex","version":2}])");
  server.answer("GET", "/games/dota2", 200, R"({"actions":[],"v":2})");
  server.answer("GET", "/games/cs2", 200, R"({"v":2})");
  server.route("GET", "/games/apex",
               [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  auto failed = sync_games_catalogue(*ai, service);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("503"), std::string::npos) << failed.error();
  // Documents fetched before the failure are kept, both in memory and on disk.
  EXPECT_EQ(json::json_value_to_string(game_catalogue_json(*ai, "cs2")), R"({"v":2})");
  EXPECT_EQ(read(dir / "games" / "cs2.json"), R"({"v":2})");
  // The list still says version 1 although the cs2 document is already the new one; that mismatch
  // makes the next sync fetch it again.
  EXPECT_EQ(ai->games_list()[0].version, 1u);

  // A list that is not a list of games is the reader's message, with its place.
  server.answer("GET", "/games", 200, "[1,");
  // The list is parsed before anything is stored, so this failure comes from the reader and no
  // document is requested.
  auto bad = sync_games_catalogue(*ai, service);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();
  i18n::i18n_reset_for_tests();
}

}  // namespace
}  // namespace zt::ai
