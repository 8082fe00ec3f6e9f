/*
 * Each test lays a config.json in a temporary folder, calls `config_load` on it, and checks both
 * what comes back and what the folder holds afterwards. The table test runs one check sequence
 * over many damaged, old or absent files. The tests after it cover tokens in the copies, files
 * that cannot be read or copied, and seal keys that are missing, foreign or cut short. The key
 * tests save with a good key, damage the key file, load and save again, then restore the key to
 * see what survived. The last two call the salvage directly and through a very large file.
 */
#include "shared/config/load.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "codec/read/readers.hpp"
#include "codec/read/salvage.hpp"
#include "codec/records/defaults.hpp"
#include "codec/records/writers.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "shared/config/backups.hpp"
#include "shared/config/save.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "shared/config/testing/files.hpp"

namespace zt::config {
namespace {

namespace fs = std::filesystem;
using namespace records;
using testing::fixture;
using testing::names_in;
using testing::read_bytes;

// The fake clock's wall time, as the copies are stamped.
constexpr const char* kSecs = "1700000000";
// Expected when the text cannot be taken as JSON: empty, cut short or with bytes that are not
// UTF-8. A Twitch token with a broken prefix leads to this copy too. No test moves the clock on,
// so the stamp is the same in every case.
const std::string kUnreadable = std::string("config.json.unreadable-") + kSecs;
// Made before the legacy rules are moved. The default rules need that move as well, so a damaged
// file replaced by the defaults leaves this copy beside the unreadable one, both with the bytes
// that were on disk.
const std::string kBeforeMigrate = std::string("config.json.before-migrate-") + kSecs;
// Expected when the text is JSON but some value does not fit the layout. It carries no stamp, so
// its name does not depend on the clock.
const std::string kBefore072 = "config.json.before-0.7.2";

// One row of the table. `copies_of_config` has to be a subset of `files_after`, because the test
// reads each of those copies from the folder after comparing the names.
struct LoadCase {
  const char* what;
  std::optional<std::string> config_fixture;       // laid as config.json; none: no file
  std::map<std::string, std::string> other_files;  // name -> fixture
  std::function<void(const Config&)> check;        // the loaded settings
  std::set<std::string> files_after;               // the folder afterwards
  // These names also decide the expected `set_aside`: the unreadable copy means the run is on the
  // defaults, the before-0.7.2 copy means salvage, and the before-migrate copy alone means nothing
  // is reported.
  std::set<std::string> copies_of_config;          // those that hold config.json's bytes
  // False covers two outcomes, a config.json replaced by a save and one that a save created where
  // there was none. Both are then checked by loading the saved file again.
  bool config_kept;                                // config.json byte for byte as it was
};

// The defaults as they look once their rules have been moved: `rules` is empty and each former
// rule is an action in `ai.custom`, its id built from its position and the rule's id, as in
// "custom-0-r-stop". The size assertions guard the indexing below them; a failed one leaves only
// this function, and the calling test goes on.
void expect_fresh_start(const Config& c) {
  EXPECT_TRUE(c.rules.empty());
  ASSERT_EQ(c.ai.custom.size(), 3u);
  EXPECT_EQ(c.ai.custom[0].id, "custom-0-r-stop");
  EXPECT_EQ(c.ai.custom[1].id, "custom-1-r-dark");
  EXPECT_EQ(c.ai.custom[2].id, "custom-2-r-alttab");
  ASSERT_EQ(c.ai.groups.size(), 1u);
  EXPECT_EQ(c.ai.groups[0], (Group{.id = "g-legacy", .name = "My rules", .enabled = true}));
  EXPECT_TRUE(c.ai.migrated);
  EXPECT_TRUE(c.ai.repeats_restored);
  EXPECT_FALSE(c.paused);
}

// Fields are given by position, in the order of `LoadCase`. Whether config.json is kept depends on
// the migrations and not on the damage: a damaged file whose flags are already set is copied but
// not rewritten. The document that is just a JSON string counts as readable JSON, so it gets the
// before-0.7.2 copy and `on_defaults` stays false, although no setting can be salvaged from it.
std::vector<LoadCase> load_cases() {
  const std::set<std::string> only_config = {"config.json"};
  return {
      {"missing", std::nullopt, {}, expect_fresh_start, only_config, {}, false},
      {"empty",
       "empty.json",
       {},
       expect_fresh_start,
       {"config.json", kUnreadable, kBeforeMigrate},
       {kUnreadable, kBeforeMigrate},
       false},
      {"a byte order mark before the document",
       "bom.json",
       {},
       [](const Config& c) {
         // A byte order mark is not damage: no copy is made and the file keeps its mark. The
         // default rules stay in `rules`, since a set flag stops the move even when the list is
         // not empty.
         EXPECT_TRUE(c.paused);
         EXPECT_EQ(c.rules, default_rules()) << "moved already, by the flags";
       },
       only_config,
       {},
       true},
      {"not JSON (cut short)",
       "truncated.json",
       {},
       expect_fresh_start,
       {"config.json", kUnreadable, kBeforeMigrate},
       {kUnreadable, kBeforeMigrate},
       false},
      {"a JSON string",
       "string.json",
       {},
       expect_fresh_start,
       {"config.json", kBefore072, kBeforeMigrate},
       {kBefore072, kBeforeMigrate},
       false},
      {"tts volume 500",
       "volume_500.json",
       {},
       [](const Config& c) {
         // 500 is out of range, so this one member falls back to its default while its neighbours
         // in `tts` keep the file's values.
         EXPECT_EQ(c.tts.volume, tts_default().volume);
         EXPECT_TRUE(c.tts.enabled);
         EXPECT_EQ(c.tts.channel, "streamer");
         EXPECT_EQ(c.tts.speaker, "baya");
         EXPECT_EQ(c.tts.max_chars, 120u);
         EXPECT_TRUE(c.paused);
         EXPECT_EQ(c.gap_ms, 900u);
       },
       {"config.json", kBefore072},
       {kBefore072},
       true},
      {"a number beyond any range and lone surrogate escapes",
       "out_of_range.json",
       {},
       [](const Config& c) {
         // A lone surrogate written as an escape is plain ASCII on disk, so the text still parses
         // and the copy is the before-0.7.2 one; raw bad bytes lead to the unreadable copy
         // instead. The replacement applies to object keys too, as the streak's name shows.
         EXPECT_EQ(c.tts.volume, tts_default().volume);
         EXPECT_EQ(c.tts.channel, "stre\uFFFDamer");
         EXPECT_EQ(c.tts.speaker, "baya");
         EXPECT_TRUE(c.paused);
         EXPECT_EQ(c.gap_ms, 900u);
         ASSERT_EQ(c.streaks.size(), 1u) << "the streak with a value out of range is dropped";
         EXPECT_EQ(c.streaks.begin()->first, "a\uFFFD");
         EXPECT_EQ(c.streaks.begin()->second.value, 3u);
       },
       {"config.json", kBefore072},
       {kBefore072},
       true},
      {"\"paused\" twice",
       "duplicate_paused.json",
       {},
       [](const Config& c) {
         // A repeated key parses, but it still counts as damage: the copy is what preserves the
         // value that lost.
         EXPECT_FALSE(c.paused) << "the last of the two";
         EXPECT_EQ(c.gap_ms, 900u);
       },
       {"config.json", kBefore072},
       {kBefore072},
       true},
      {"a rule with an unknown trigger",
       "unknown_trigger.json",
       {},
       [](const Config& c) {
         // Lists are salvaged whole or not at all. One bad element sends `rules` back to its
         // default, which is the built-in rules and not an empty list.
         EXPECT_EQ(c.rules, default_rules()) << "the whole list is lost";
         EXPECT_EQ(c.game, "cs2");
       },
       {"config.json", kBefore072},
       {kBefore072},
       true},
      {"an unknown step kind",
       "unknown_step_kind.json",
       {},
       [](const Config& c) {
         // The default for this list is empty, so one bad step costs every custom action. The
         // groups beside it survive, and the file's own `migrated` flag keeps the default rules
         // from being moved in to fill the gap.
         EXPECT_TRUE(c.ai.custom.empty()) << "the whole list is lost";
         EXPECT_TRUE(c.ai.enabled);
         EXPECT_EQ(c.ai.cooldown_s, 25u);
         ASSERT_EQ(c.ai.groups.size(), 1u);
         EXPECT_EQ(c.ai.groups[0].id, "g-1");
         EXPECT_TRUE(c.ai.migrated);
       },
       {"config.json", kBefore072},
       {kBefore072},
       true},
      {"legacy rules of an older version",
       "legacy_rules.json",
       {},
       [](const Config& c) {
         // The returned settings still hold the clear token, while the before-migrate copy has it
         // blanked. The save made by the move is the reason config.json changes here.
         EXPECT_EQ(c.token, "widget-token-in-clear");
         EXPECT_TRUE(c.rules.empty());
         ASSERT_EQ(c.ai.custom.size(), 2u);
         const AiAction& jump = c.ai.custom[0];
         EXPECT_EQ(jump.id, "custom-0-r-jump");
         EXPECT_EQ(jump.code, "Space");
         EXPECT_EQ(jump.repeat, 2u);
         EXPECT_EQ(jump.gap_ms, 150u);
         EXPECT_EQ(jump.amount_mode, MatchMode::min);
         EXPECT_EQ(jump.extra, (std::vector<Step>{step::Delay{.ms = 500}}));
         const AiAction& dark = c.ai.custom[1];
         EXPECT_TRUE(dark.points_on);
         EXPECT_EQ(dark.reward.id, "rw-1");
         EXPECT_FALSE(dark.block_input);
         EXPECT_TRUE(c.tts.enabled);
         EXPECT_TRUE(c.ai.repeats_restored);
       },
       {"config.json", kBeforeMigrate},
       {kBeforeMigrate},
       false},
      {"two before-migrate copies",
       "repeats_pending.json",
       {{"config.json.before-migrate-1699999000", "before_migrate_older.json"},
        {"config.json.before-migrate-1699999500", "before_migrate_newer.json"}},
       [](const Config& c) {
         // The repair reads the copy with the higher stamp, 1699999500 and not 1699999000. It
         // fills in only timing that the move had lost: the first action gets a gap of 250 ms but
         // keeps its hold of 0.5 s, and the second, which has its own 1.5 s, is left alone. No
         // third copy is made for this save.
         ASSERT_EQ(c.ai.custom.size(), 2u);
         EXPECT_EQ(c.ai.custom[0].gap_ms, 250u) << "from the later copy";
         EXPECT_EQ(c.ai.custom[0].for_s, 2.0f);
         EXPECT_EQ(c.ai.custom[0].hold_s, 0.5f) << "a hold of its own stays";
         EXPECT_EQ(c.ai.custom[1].gap_ms, 500u) << "repeats for a time of its own";
         EXPECT_EQ(c.ai.custom[1].for_s, 1.5f);
         EXPECT_TRUE(c.ai.repeats_restored);
       },
       {"config.json", "config.json.before-migrate-1699999000", "config.json.before-migrate-1699999500"},
       {},
       false},
      {"an older version with fields missing",
       "older_version.json",
       {},
       [](const Config& c) {
         // Missing fields are not damage. They take the defaults, as `tts.commands` and `roulette`
         // do here, and no copy is made. The file still changes, because the repeat flag has to be
         // saved.
         EXPECT_FALSE(c.use_test_alerts);
         EXPECT_EQ(c.game, "cs2");
         EXPECT_EQ(c.max_queue, 5u);
         EXPECT_EQ(c.tts.volume, 60u);
         EXPECT_EQ(c.tts.commands, tts_default().commands);
         EXPECT_FALSE(c.music.enabled);
         EXPECT_EQ(c.music.points.title, "Request music");
         EXPECT_EQ(c.roulette, roulette_default());
         ASSERT_EQ(c.ai.custom.size(), 1u);
         EXPECT_TRUE(c.ai.repeats_restored) << "no copy to repair from: only the flag, and a save";
       },
       only_config,
       {},
       false},
      {"a wrong type deep inside",
       "deep_wrong_type.json",
       {},
       [](const Config& c) {
         // A bad value several levels down costs only itself; its siblings at each level above
         // still come from the file. `who` ends up as a mix of the file's keys and the default's.
         EXPECT_TRUE(c.paused);
         EXPECT_FALSE(c.music.enabled);
         EXPECT_EQ(c.music.volume, 55u);
         EXPECT_TRUE(c.music.chat.on);
         EXPECT_EQ(c.music.chat.command, "!song");
         EXPECT_EQ(c.music.chat.who, (Who{.everyone = true, .vip = true, .users = {"friend"}}))
             << "the default's own keys stay where the file has none";
       },
       {"config.json", kBefore072},
       {kBefore072},
       true},
      {"no rules to move",
       "no_rules.json",
       {},
       [](const Config& c) {
         // An empty list in the file is a valid value and does not bring the default rules back.
         // With nothing to move there is no group and no before-migrate copy, only the two flags
         // and a save.
         EXPECT_TRUE(c.ai.groups.empty());
         EXPECT_TRUE(c.ai.custom.empty());
         EXPECT_TRUE(c.ai.migrated);
         EXPECT_TRUE(c.ai.repeats_restored);
       },
       only_config,
       {},
       false},
  };
}

class Load : public ::testing::Test {
 protected:
  // Runs before each test body, so the catalogues are in place before any settings are built or
  // read.
  void SetUp() override { testing::use_app_catalogues(); }

  // A new fixture is built for each test, so a seal failure armed in one cannot reach another.
  // Within the table test all rows share these two.
  platform::fake::FakeClock clock_;
  platform::fake::FakeSealer sealer_;
};

TEST_F(Load, TableOfFilesLeftByUsersCrashesAndOlderVersions) {
  for (const LoadCase& c : load_cases()) {
    SCOPED_TRACE(c.what);
    platform::fake::TempDir dir;
    // Left uncreated when the row has no file: the first save must then make the folder as well.
    const fs::path folder = dir / "zav-tiller";
    std::string original;
    if (c.config_fixture) {
      fs::create_directories(folder);
      original = fixture(*c.config_fixture);
      testing::write_bytes(folder / "config.json", original);
    }
    for (const auto& [name, file] : c.other_files) testing::write_bytes(folder / name, fixture(file));

    const LoadedConfig loaded = config_load(folder, clock_, sealer_);
    EXPECT_FALSE(loaded.read_failure.has_value());
    c.check(loaded.config);

    // The comparison is exact, so a temporary file left behind by a copy or a save fails the row
    // just as a missing copy does.
    EXPECT_EQ(names_in(folder), c.files_after);
    // The copies keep the file as it was, but for a token in clear (legacy_rules.json has one).
    std::string kept = original;
    if (const std::size_t at = kept.find("\"widget-token-in-clear\""); at != std::string::npos)
      kept.replace(at, std::string_view("\"widget-token-in-clear\"").size(), "\"\"");
    for (const std::string& copy : c.copies_of_config) EXPECT_EQ(read_bytes(folder / copy), kept) << copy;
    // What the start tells the streamer: the copy of a damaged file, not the one the rules' move keeps.
    std::optional<SetAside> aside;
    for (const std::string& copy : c.copies_of_config) {
      if (copy == kUnreadable) aside = SetAside{folder / copy, true};
      if (copy == kBefore072) aside = SetAside{folder / copy, false};
    }
    // An assertion and not an expectation, because the block below dereferences
    // `loaded.set_aside`.
    ASSERT_EQ(loaded.set_aside.has_value(), aside.has_value());
    if (aside) {
      EXPECT_EQ(loaded.set_aside->copy, aside->copy);
      EXPECT_EQ(loaded.set_aside->on_defaults, aside->on_defaults);
    }
    if (c.config_kept) {
      EXPECT_EQ(read_bytes(folder / "config.json"), original);
    } else {
      // What was saved loads back as what was returned, and with nothing left to migrate.
      const std::string saved = read_bytes(folder / "config.json");
      // Comparing bytes relies on the sealer giving the same text for the same token each time,
      // which the fake does. This checks that the settings returned are the ones written, not a
      // state from before or after the save.
      EXPECT_EQ(saved, config_file_text(loaded.config, sealer_));
      Config again = config_load(folder, clock_, sealer_).config;
      again.token_sealed = loaded.config.token_sealed;  // sealed by that save; the token is the same
      EXPECT_EQ(again, loaded.config);
      // The second load must find both migrations done and leave the file alone; otherwise each
      // start would rewrite it.
      EXPECT_EQ(read_bytes(folder / "config.json"), saved);
    }
  }
}

// Every copy set aside outlives the saves that seal or clear the tokens of config.json: none may keep
// a token in clear, whatever kind of copy and whatever state the file is in.
TEST_F(Load, TheCopiesSetAsideHoldNoTokenInClear) {
  // It need not open. The copy keeps it because it has the form of a sealed text.
  const std::string sealed = "sealed:" + std::string(64, 'Q');
  // Every clear value contains "SECRET", so one search of the copy finds any that is left. A
  // `token_sealed` starting with "plain:" is clear text as well, despite the field's name.
  const std::string tokens =
      R"("token": "wt-SECRET", "token_sealed": "plain:pt-SECRET", )"
      R"("twitch_auth": {"access": "acSECRET1", "refresh": "rfSECRET2", "login": "me"})";
  struct Case {
    const char* what;
    std::string file;
    std::string copy;
  };
  // Each row names the copy its state leads to. The one ending in `tru` is not JSON, so its tokens
  // have to be found in the raw text, without a parsed document.
  const std::vector<Case> cases{
      {"legacy rules moved", "{" + tokens + R"(, "rules": [{"id": "r-a", "steps": []}]})", kBeforeMigrate},
      {"not JSON at all", "{" + tokens + R"(, "paused": tru)", kUnreadable},
      {"JSON of an older layout", "{" + tokens + R"(, "paused": "yes", "ai": {"migrated": true}})",
       kBefore072},
      // Names written with escapes are the names they decode to.
      {"escaped member names",
       R"({"t\u006fken": "wt-SECRET", "twitch_auth": {"acc\u0065ss": "acSECRET1", "r\u0065fresh": "rfSECRET2"},)"
       R"( "rules": [{"id": "r-a", "steps": []}]})",
       kBeforeMigrate},
      {"sealed ones stay",
       R"({"twitch_auth": {"access": ")" + sealed + R"(", "refresh": "rfSECRET3"}, "paused": 7})",
       kBefore072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::fake::TempDir dir;
    testing::write_bytes(dir / "config.json", c.file);
    (void)config_load(dir.path(), clock_, sealer_);
    const std::string copy = read_bytes(dir / c.copy);
    // An empty text would pass the search below without proving anything.
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.find("SECRET"), std::string::npos) << copy;
    // Everything else stays as it was.
    std::string expected = c.file;
    // The search includes the quotes, so a whole string literal is swapped for an empty one and
    // the member names stay as written, escapes included. Values a row does not have are skipped.
    for (std::string_view clear :
         {R"("wt-SECRET")", R"("plain:pt-SECRET")", R"("acSECRET1")", R"("rfSECRET2")", R"("rfSECRET3")"}) {
      if (const std::size_t at = expected.find(clear); at != std::string::npos)
        expected.replace(at, clear.size(), R"("")");
    }
    EXPECT_EQ(copy, expected);
  }
  // The text is read as JSON's strings are, also where it is cut short or escapes quotes.
  EXPECT_EQ(without_clear_tokens(R"({"refresh":"a\"b", "x": "access", "access" : "s:t"})"),
            R"({"refresh":"", "x": "access", "access" : "s:t"})");
  // A number is no token text and stays. The last value lacks its closing quote: the piece
  // "cut-sho" is dropped and the quote supplied, so even part of a token does not reach the copy.
  EXPECT_EQ(without_clear_tokens(R"({"token": 5, "token_sealed": "c2VhbA==", "access": "cut-sho)"),
            R"({"token": 5, "token_sealed": "c2VhbA==", "access": "")");
  // Values decode too: an escaped ':' is still a sealed text's, an escaped "plain:" still in clear.
  EXPECT_EQ(
      without_clear_tokens(R"({"access": "s\u003at", "token_sealed": "plain\u003apt", "refresh": "a\u00)"),
      R"({"access": "s\u003at", "token_sealed": "", "refresh": "")");
}

TEST_F(Load, AFileThatCannotBeReadIsNeverReplaced) {
  platform::fake::TempDir dir;
  // A folder in place of the file: it exists, and reading it fails.
  fs::create_directories(dir / "config.json/inside");
  const LoadedConfig loaded = config_load(dir.path(), clock_, sealer_);
  ASSERT_TRUE(loaded.read_failure.has_value());
  EXPECT_EQ(loaded.read_failure->key, "file.read_failed");
  // Three actions mean the default rules were moved in memory; the folder checks below show that
  // this move was not saved.
  EXPECT_EQ(loaded.config.ai.custom.size(), 3u) << "the run has the defaults";
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.json"}));
  EXPECT_TRUE(fs::is_directory(dir / "config.json/inside"));
}

TEST_F(Load, BadBytesInATextAreReadAsReplacementCharactersAndTheOriginalKept) {
  platform::fake::TempDir dir;
  // The literal is split after `\xff` because a hex escape takes every hex digit that follows, and
  // the 2 would become part of it. The flags are set so that no migration saves over the file.
  const std::string original =
      "{\"paused\": true, \"game\": \"cs\xff"
      "2\", \"ai\": {\"migrated\": true, \"repeats_restored\": true}}";
  testing::write_bytes(dir / "config.json", original);
  const LoadedConfig loaded = config_load(dir.path(), clock_, sealer_);
  EXPECT_FALSE(loaded.read_failure.has_value());
  EXPECT_TRUE(loaded.config.paused);
  EXPECT_EQ(loaded.config.game, "cs\uFFFD2");
  EXPECT_EQ(read_bytes(dir / kUnreadable), original);
  // The start's feed line names the copy: the settings were kept, not the defaults taken.
  ASSERT_TRUE(loaded.set_aside.has_value());
  EXPECT_EQ(loaded.set_aside->copy, dir / kUnreadable);
  EXPECT_FALSE(loaded.set_aside->on_defaults);
}

TEST_F(Load, ADamagedFileThatCannotBeCopiedAsideIsTheOnlyCopyAndNothingIsSaved) {
  platform::fake::TempDir dir;
  const std::string original = fixture("truncated.json");
  testing::write_bytes(dir / "config.json", original);
  // Where the copy would be written: a full disk fails the same way.
  fs::create_directories(dir / std::string(kCopyTempFile) / "inside");
  const LoadedConfig loaded = config_load(dir.path(), clock_, sealer_);
  ASSERT_TRUE(loaded.read_failure.has_value());
  // The failed copy is reported through `read_failure`, so a caller that refuses saves on that
  // field protects this file too.
  EXPECT_EQ(loaded.read_failure->key, "file.write_failed");
  EXPECT_EQ(read_bytes(dir / "config.json"), original) << "the defaults were saved over it";
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.json", std::string(kCopyTempFile)}));
}

TEST_F(Load, ATwitchTokenWithADamagedSealedPrefixIsDroppedNotTakenForAClearOne) {
  platform::fake::TempDir dir;
  // Both values have a colon after a prefix that is not the sealer's: the first differs only in
  // its capital letter. Taken for clear tokens, they would be sealed and saved as if they were
  // real ones.
  const std::string original =
      R"({"twitch_auth": {"access": "Sealed:QUJD", "refresh": "x:y"}, "ai": {"migrated": true, "repeats_restored": true}})";
  testing::write_bytes(dir / "config.json", original);
  const LoadedConfig loaded = config_load(dir.path(), clock_, sealer_);
  EXPECT_EQ(loaded.config.twitch_auth.access, "");
  EXPECT_EQ(loaded.config.twitch_auth.refresh, "");
  EXPECT_EQ(read_bytes(dir / kUnreadable), original);
  EXPECT_EQ(read_bytes(dir / "config.json"), original) << "nothing was sealed and written back";
}

TEST_F(Load, AClearTokenStaysWhenItCannotBeSealed) {
  platform::fake::TempDir dir;
  const std::string original = fixture("clear_tokens.json");
  testing::write_bytes(dir / "config.json", original);
  // Only the next seal fails. The load must then give up its save and still return the token it
  // read.
  sealer_.fail_next_seal(Fail("seal.key_unreadable"));
  const Config c = config_load(dir.path(), clock_, sealer_).config;
  EXPECT_EQ(c.token, "widget-token");
  EXPECT_EQ(read_bytes(dir / "config.json"), original) << "a save now would have dropped the token";
}

TEST_F(Load, SealedTokensComeBackThroughTheRealSealerAndTheFake) {
  platform::fake::TempDir dir;
  // Each sealer has its own key file, so what one seals the other cannot open.
  auto random = platform::SodiumRandom::create().value();
  auto mine = platform::SodiumSealer::create(dir / "ZAV/.seal-key", *random).value();
  auto theirs = platform::SodiumSealer::create(dir / "other/.seal-key", *random).value();

  Config c = config_default();
  c.rules.clear();
  // With no rules and both flags set the load has nothing to migrate, so any change to the file
  // would come from the handling of the tokens.
  c.ai.migrated = c.ai.repeats_restored = true;
  c.token = "widget-token";
  c.twitch_auth = {.access = "acc0", .refresh = "ref0", .login = "me"};
  // The casts give the list one element type. Both rounds use the same folder, so the fake's save
  // replaces the real sealer's file before it is loaded.
  for (platform::Sealer* sealer :
       {static_cast<platform::Sealer*>(mine.get()), static_cast<platform::Sealer*>(&sealer_)}) {
    const fs::path folder = dir / "round-trip";
    ASSERT_TRUE(config_save(folder, c, *sealer));
    const Config back = config_load(folder, clock_, *sealer).config;
    EXPECT_EQ(back.token, "widget-token");
    EXPECT_EQ(back.twitch_auth, c.twitch_auth);
  }

  // Sealed under another key (another user, another machine): no token, and the file stays as it is.
  const fs::path folder = dir / "other-key";
  ASSERT_TRUE(config_save(folder, c, *theirs));
  const std::string before = read_bytes(folder / "config.json");
  // Here the key reads well but is the wrong one. The tokens come back empty, and this does not
  // count as damage, so nothing is copied aside.
  const Config back = config_load(folder, clock_, *mine).config;
  EXPECT_EQ(back.token, "");
  EXPECT_EQ(back.twitch_auth.access, "");
  EXPECT_EQ(back.twitch_auth.refresh, "");
  EXPECT_EQ(read_bytes(folder / "config.json"), before);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"config.json"}));
}

// A seal key that cannot be read for one run (here: cut short, so it holds no key): nothing opens,
// but an ordinary save of that run writes the sealed texts back, and they open again once the key
// is back. A sign-out in such a run drops the Twitch ones only.
TEST_F(Load, TokensSealedUnderAKeyThatCannotBeReadSurviveTheRunsSaves) {
  platform::fake::TempDir dir;
  auto random = platform::SodiumRandom::create().value();
  const fs::path key_file = dir / "ZAV/.seal-key";
  auto sealer = platform::SodiumSealer::create(key_file, *random).value();
  Config c = config_default();
  c.rules.clear();
  c.ai.migrated = c.ai.repeats_restored = true;
  c.token = "widget-token";
  c.twitch_auth = {.access = "acc0", .refresh = "ref0", .login = "me"};
  const fs::path folder = dir / "config";
  ASSERT_TRUE(config_save(folder, c, *sealer));
  const std::string key = read_bytes(key_file);

  // Five bytes are too few for a key. The same sealer object is used throughout, so it has to
  // notice that the file changed under it.
  testing::write_bytes(key_file, key.substr(0, 5));
  LoadedConfig run = config_load(folder, clock_, *sealer);
  EXPECT_EQ(run.config.token, "");
  EXPECT_EQ(run.config.twitch_auth.access, "");
  ASSERT_TRUE(run.kept_seals);
  EXPECT_EQ(run.kept_seals->why.key, "seal.key_invalid");
  run.config.gap_ms = 700;
  // The kept seals go in as a pointer, and dereferencing needs the optional to be set, hence the
  // assertion above. The changed `gap_ms` later proves that this save did write the file.
  ASSERT_TRUE(config_save(folder, run.config, *sealer, &*run.kept_seals));

  testing::write_bytes(key_file, key);
  LoadedConfig back = config_load(folder, clock_, *sealer);
  EXPECT_FALSE(back.kept_seals);
  EXPECT_EQ(back.config.gap_ms, 700u);
  EXPECT_EQ(back.config.token, "widget-token");
  EXPECT_EQ(back.config.twitch_auth, c.twitch_auth);

  testing::write_bytes(key_file, key.substr(0, 5));
  run = config_load(folder, clock_, *sealer);
  ASSERT_TRUE(run.kept_seals);
  // An empty sign-in is accepted without a key because there is nothing to seal. Its kept texts
  // are dropped, while the donation token's text is still written back.
  run.config.twitch_auth = {};
  ASSERT_TRUE(config_save(folder, run.config, *sealer, &*run.kept_seals));
  testing::write_bytes(key_file, key);
  back = config_load(folder, clock_, *sealer);
  EXPECT_EQ(back.config.token, "widget-token");
  EXPECT_EQ(back.config.twitch_auth, records::Auth{});
}

// In a run whose seal key cannot be read, the kept text stands only for the token the run started
// with: a token typed or cleared since, or a Twitch token renewed or granted, fails the save, which
// leaves the file as it was.
TEST_F(Load, ATokenChangedWhileTheSealKeyCannotBeReadFailsTheSaveAndKeepsTheFile) {
  platform::fake::TempDir dir;
  auto random = platform::SodiumRandom::create().value();
  const fs::path key_file = dir / "ZAV/.seal-key";
  auto sealer = platform::SodiumSealer::create(key_file, *random).value();
  Config file = config_default();
  file.rules.clear();
  file.ai.migrated = file.ai.repeats_restored = true;
  file.token = "widget-token";
  file.twitch_auth = {.access = "acc0", .refresh = "ref0", .login = "me"};  // sealed: they need the key
  ASSERT_TRUE(sealer->seal("", kSealEntropy));                              // makes the key
  const std::string key = read_bytes(key_file);

  struct Case {
    const char* name;
    bool clear_in_file;  // the donation token as an older version left it: "plain:abc"
    std::function<void(Config&)> edit;
    bool saved;
  };
  const Case cases[] = {
      {"sealed, another setting changed", false, [](Config& c) { c.gap_ms = 700; }, true},
      {"sealed, a token typed", false, [](Config& c) { c.token = "typed"; }, false},
      {"clear, left alone", true, [](Config& c) { c.gap_ms = 700; }, true},
      {"clear, cleared", true, [](Config& c) { c.token.clear(); }, false},
      {"clear, changed", true, [](Config& c) { c.token = "other"; }, false},
      // The Twitch sign-in kept here: a renewal or a new sign-in cannot be sealed either, and must
      // not be written as the old texts (Twitch has replaced them) or as nothing.
      {"a Twitch token renewed", false,
       [](Config& c) {
         c.twitch_auth.access = "acc1";
         c.twitch_auth.refresh = "ref1";
       },
       false},
      {"a new Twitch sign-in", false,
       [](Config& c) { c.twitch_auth = {.access = "acc9", .refresh = "ref9", .login = "other"}; }, false},
      {"a Twitch sign-out", false,
       [](Config& c) {
         c.twitch_auth = {};
         c.gap_ms = 700;
       },
       true},
  };
  for (const Case& c : cases) {
    const fs::path folder = dir / "runs" / c.name;
    // Puts back the key that the previous case cut short; without it the save that sets up this
    // case would fail.
    testing::write_bytes(key_file, key);
    ASSERT_TRUE(config_save(folder, file, *sealer)) << c.name;
    if (c.clear_in_file) {
      std::string text = read_bytes(folder / "config.json");
      const std::string field = "\"token_sealed\": \"";
      const std::size_t at = text.find(field);
      ASSERT_NE(at, std::string::npos);
      const std::size_t from = at + field.size();
      // Replaces only what lies between the quotes: `from` is just past the opening one, and the
      // length runs to the next quote, so the rest of the file stays as saved.
      text.replace(from, text.find('"', from) - from, "plain:abc");
      testing::write_bytes(folder / "config.json", text);
    }
    const std::string before = read_bytes(folder / "config.json");

    testing::write_bytes(key_file, key.substr(0, 5));
    LoadedConfig run = config_load(folder, clock_, *sealer);
    ASSERT_TRUE(run.kept_seals) << c.name;
    // The load by itself must not rewrite the file in such a run, or `before` would no longer be
    // what the edit starts from.
    ASSERT_EQ(read_bytes(folder / "config.json"), before) << c.name;
    c.edit(run.config);
    const Status saved = config_save(folder, run.config, *sealer, &*run.kept_seals);
    ASSERT_EQ(saved.has_value(), c.saved) << c.name;
    if (!c.saved) {
      EXPECT_EQ(saved.error().key, "seal.key_invalid") << c.name;
      EXPECT_EQ(read_bytes(folder / "config.json"), before) << c.name;
      // The checks below need a file that was saved in this run.
      continue;
    }
    // Saved: the token and the sign-in come back as they were once the key is back.
    testing::write_bytes(key_file, key);
    const LoadedConfig back = config_load(folder, clock_, *sealer);
    EXPECT_EQ(back.config.gap_ms, 700u) << c.name;
    EXPECT_EQ(back.config.token, c.clear_in_file ? "abc" : "widget-token") << c.name;
    // An empty login marks the sign-out case, which must come back empty. Every other saved case
    // must return the original sign-in.
    EXPECT_EQ(back.config.twitch_auth, run.config.twitch_auth.login.empty() ? Auth{} : file.twitch_auth)
        << c.name;
  }
}

TEST_F(Load, SalvageKeepsEveryGoodKeyOfAPartlyBadObject) {
  // The salvage writes into this complete set of defaults, so whatever it rejects leaves a valid
  // value in place.
  json::Value base = config_to_value(config_default());
  json::Value file = json::Value::object();
  json::Value streaks = json::Value::object();
  streaks.set("good", json::Value(json::Object{{"name", "A"}, {"value", 3u}}));
  // -1 does not fit the count. Streaks are judged entry by entry, unlike lists, so only this one
  // is dropped.
  streaks.set("bad", json::Value(json::Object{{"value", -1}}));
  file.set("streaks", std::move(streaks));
  // An unknown key is passed over and must not spoil the keys beside it.
  file.set("newer_key", 1u);
  // A fraction does not fit a whole number of milliseconds; it is not rounded, and the default of
  // 400 stays.
  file.set("gap_ms", 2.5);
  json::Value tts = json::Value::object();
  tts.set("volume", 500u);
  tts.set("channel", "streamer");
  file.set("tts", std::move(tts));
  read::salvage_config_into(base, file);
  // This strict read accepts no bad value, so its success shows that none was merged into `base`.
  auto read = read::read_config_value_ref(base);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->streaks.size(), 1u);
  EXPECT_TRUE(read->streaks.contains("good"));
  EXPECT_EQ(read->gap_ms, 400u);
  EXPECT_EQ(read->tts.channel, "streamer") << "a record is merged member by member";
  EXPECT_EQ(read->tts.volume, tts_default().volume);
}

// Thousands of streaks with one bad among them: the salvage reads each value once, where reading
// the whole settings again for every member made this take minutes.
TEST_F(Load, ALargeFileWithOneBadValueKeepsEverythingElse) {
  platform::fake::TempDir dir;
  std::string text = R"({"ai":{"migrated":true,"repeats_restored":true},"streaks":{)";
  constexpr int kStreaks = 16000;
  for (int i = 0; i < kStreaks; ++i) {
    if (i > 0) text += ',';
    // Entry 7000 alone gets -1, so 15999 of the 16000 must come back.
    text += "\"viewer-" + std::to_string(i) + R"(":{"name":"V","value":)" + (i == 7000 ? "-1" : "2") + "}";
  }
  text += "}}";
  testing::write_bytes(dir / "config.json", text);
  const LoadedConfig loaded = config_load(dir.path(), clock_, sealer_);
  EXPECT_EQ(loaded.config.streaks.size(), static_cast<std::size_t>(kStreaks - 1));
  EXPECT_FALSE(loaded.config.streaks.contains("viewer-7000"));
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_FALSE(loaded.set_aside->on_defaults);
}

}  // namespace
}  // namespace zt::config
