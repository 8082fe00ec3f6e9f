/*
 * Runs the media folder's functions against real files in a temporary directory: the refusals of
 * an upload, the name made from its content, storing the same bytes again or from several threads,
 * and the two ways files are deleted. Each fixture test starts with a fresh English catalogue and
 * a media path that does not exist yet, so a test can also tell whether the folder was made. File
 * ages are set through time stamps and measured against a fixed "now", so no test has to wait.
 */
#include "effects/media_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "platform/fake/temp_dir.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::effects {
namespace {

namespace fs = std::filesystem;
using platform::shell::RawBody;

// A whole number of seconds (1,700,000,000), so the ages given to aged() reach the pruning without
// rounding.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

// The refusal tests compare whole sentences, so the fixture loads its own catalogue instead of
// relying on texts left by another test.
class MediaFolderTest : public ::testing::Test {
 protected:
  MediaFolderTest() {
    i18n::i18n_reset_for_tests();
    EXPECT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"media": {
      "empty": "The file is empty",
      "formats": "PNG, JPG, GIF, WEBP images and MP4, WEBM, MOV videos work",
      "not_received": "The file didn't arrive",
      "too_big": "The file is over 300 MB"}})")
                    .has_value());
    i18n::i18n_set_lang(i18n::Lang::en);
  }

  // No extension leaves the x-ext header out, while an empty one sends the header with an empty
  // value; the refusal table uses both.
  static RawBody body(std::string bytes, std::optional<std::string> ext) {
    RawBody raw{std::move(bytes), {}};
    if (ext) raw.headers.push_back({"x-ext", *ext});
    return raw;
  }
  std::expected<std::string, std::string> save(std::string bytes, std::optional<std::string> ext) {
    const RawBody raw = body(std::move(bytes), std::move(ext));
    return media_save(media, &raw);
  }
  static std::int64_t mtime(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  }
  // A file of the media folder last written `age_s` seconds before kNowMs.
  void aged(const std::string& name, std::int64_t age_s) {
    fs::create_directories(media);
    std::ofstream(media / name) << name;
    // The stamp is set after the write, because writing would move it to the present. With an age
    // of 3601 it becomes 1,699,996,399.
    const timespec times[2] = {{kNowMs / 1000 - age_s, 0}, {kNowMs / 1000 - age_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (media / name).c_str(), times, 0), 0);
  }

  platform::fake::TempDir dir;
  // Must stay below `dir`, which it is built from: members are initialised in the order of their
  // declaration. Only the path is made here, not the folder.
  fs::path media = dir / "config" / "media";
};

// Inputs with two faults fix the order of the checks: an empty body without an extension answers
// "empty", so the size is looked at before the extension. The extension must match as sent, apart
// from case: a leading point, a trailing space or a control character inside it is refused.
TEST_F(MediaFolderTest, RefusesInTheCheckOrder) {
  const std::string formats = "PNG, JPG, GIF, WEBP images and MP4, WEBM, MOV videos work";
  EXPECT_EQ(media_save(media, nullptr), std::unexpected(std::string("The file didn't arrive")));
  const std::vector<std::pair<RawBody, std::string>> cases = {
      {body("", std::nullopt), "The file is empty"},
      {body("", "png"), "The file is empty"},
      {body("x", std::nullopt), formats},
      {body("x", ""), formats},
      {body("x", ".png"), formats},
      {body("x", "tiff"), formats},
      {body("x", "pn\x01g"), formats},
      {body("x", "png "), formats},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(media_save(media, &raw), std::unexpected(text));
  EXPECT_FALSE(fs::exists(media));  // nothing refused makes the folder
}

TEST_F(MediaFolderTest, NamesByContentAndExtensionAndNeverRewritesAStoredFile) {
  const std::string bytes = "\x89PNG picture bytes";
  auto png = save(bytes, "PNG");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->size(), 16u + 4u);
  EXPECT_TRUE(png->ends_with(".png"));
  EXPECT_EQ(*png, media_file_name(bytes, "png"));
  // The upper, lower and mixed case spellings lead to one name, so they do not add files to the
  // folder.
  for (std::string ext : {"png", "Png"}) EXPECT_EQ(save(bytes, ext), *png);

  auto jpg = save(bytes, "jpg");
  auto jpeg = save(bytes, "jpeg");
  ASSERT_TRUE(jpg && jpeg);
  // The digest covers the content alone: jpg and jpeg share the 16 hex digits and differ only in
  // the extension, which makes them two files.
  EXPECT_EQ(jpg->substr(0, 16), jpeg->substr(0, 16));
  EXPECT_NE(*jpg, *jpeg);
  EXPECT_EQ(png->substr(0, 16), jpg->substr(0, 16));

  // A second upload leaves the file as it was, time stamp included.
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  // A stamp far in the past makes a rewrite visible: had the second upload written the file again,
  // its time would have jumped to the present.
  ASSERT_EQ(::utimensat(AT_FDCWD, (media / *png).c_str(), old_times, 0), 0);
  EXPECT_EQ(save(bytes, "png"), *png);
  EXPECT_EQ(mtime(media / *png), 1000);
  std::ifstream in(media / *png, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  // Five earlier saves and this repeat leave three files: one each for png, jpg and jpeg.
  EXPECT_EQ(std::distance(fs::directory_iterator(media), fs::directory_iterator()), 3);
}

// Every caller must get the name, also those that find the file already there or being written.
// The folder is removed before each round, so making it is part of the race too.
TEST_F(MediaFolderTest, UploadsOfOneFileAtOnceAllSucceed) {
  const std::string bytes(4 << 20, 'v');  // big enough for the writes to overlap
  const RawBody raw = body(bytes, "mp4");
  constexpr int kUploads = 8;
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(media);
    std::vector<std::expected<std::string, std::string>> answers(kUploads);
    // Holds the threads until all eight have arrived, so that the uploads start together.
    std::latch start(kUploads);
    {
      // The inner scope joins the threads at its end; the answers may be read only after that.
      // Each thread writes its own element, so the vector needs no lock.
      std::vector<std::jthread> uploads;
      for (int i = 0; i < kUploads; ++i) {
        uploads.emplace_back([&, i] {
          start.arrive_and_wait();
          answers[static_cast<std::size_t>(i)] = media_save(media, &raw);
        });
      }
    }
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer) << "round " << round << ": " << answer.error();
      EXPECT_EQ(*answer, media_file_name(bytes, "mp4"));
    }
    // One stored file, no part left.
    EXPECT_EQ(std::distance(fs::directory_iterator(media), fs::directory_iterator()), 1) << round;
  }
}

// A published digest checks the name independently of the code: 8 bytes give the 16 digits before
// the point.
TEST_F(MediaFolderTest, TheDigestNamesTheFirstEightBytesInHex) {
  // SHA-256("abc") = ba7816bf 8f01cfea ...
  EXPECT_EQ(media_file_name("abc", "gif"), "ba7816bf8f01cfea.gif");
}

TEST_F(MediaFolderTest, TakesExactly300MiB) {
  {
    // One byte over the limit is refused, and the limit itself (300 * 1024 * 1024) is taken below.
    // The scope frees this body before the second one of the same size is made.
    RawBody over = body(std::string(kMediaMaxBytes + 1, 'a'), "mp4");
    EXPECT_EQ(media_save(media, &over), std::unexpected(std::string("The file is over 300 MB")));
  }
  RawBody limit = body(std::string(kMediaMaxBytes, 'a'), "mp4");
  auto stored = media_save(media, &limit);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(fs::file_size(media / *stored), kMediaMaxBytes);
}

TEST_F(MediaFolderTest, AFolderThatCannotBeMadeAnswersTheSystemsText) {
  fs::create_directories(media.parent_path());
  // A plain file in the folder's place makes creating the directory fail, whatever rights the test
  // runs with.
  std::ofstream(media) << "a file where the folder should be";
  auto stored = save("x", "png");
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  // A translation key such as "media.empty" must not show up where the system's text belongs.
  EXPECT_EQ(stored.error().find("media."), std::string::npos);
}

// Only the end of the name counts: "a.mp4.png" is no video. The point is required, so "mp4" and
// "amp4" fail, while ".mp4" with nothing before it passes.
TEST(IsVideoFile, ByTheLastExtension) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"CLIP.MP4", true}, {"a.webm", true}, {"a.mov", true},   {"b.M4V", true}, {"a.mp4.png", false},
      {"mp4", false},     {".mp4", true},   {"a.mp4x", false}, {"amp4", false}, {"", false},
  };
  for (const auto& [name, video] : cases) EXPECT_EQ(is_video_file(name), video) << name;
}

records::Step media_step(std::string file) {
  records::Media m;
  m.file = std::move(file);
  return records::Step(m);
}

// One file is named from each of five places that hold steps: a rule, a custom action, a game's
// action, a roulette option and a raid event. A place the pruning overlooked would lose its file
// here.
TEST_F(MediaFolderTest, PruningKeepsEveryReferencedFileAndWhatIsAnHourOldOrYounger) {
  records::Config settings;
  settings.rules.push_back(records::Rule{});
  settings.rules[0].steps = {media_step("rule.png")};
  records::AiAction custom;
  custom.extra = {media_step("custom.png")};
  settings.ai.custom.push_back(custom);
  records::AiAction game_action;
  game_action.extra = {media_step("game.webm")};
  settings.ai.games["dota2"].push_back(game_action);
  records::RouletteOption option;
  option.steps = {media_step("roulette.gif")};
  settings.roulette.options.push_back(option);
  settings.twitch_events.raid.steps = {media_step("raid.mp4")};

  // Far older than an hour, so only the reference in the settings can keep these files.
  for (std::string kept : {"rule.png", "custom.png", "game.webm", "roulette.gif", "raid.mp4"})
    aged(kept, 999999);
  // The two sides of the limit: exactly 3600 seconds stays, 3601 goes. A stamp 50 seconds ahead of
  // "now" gives a negative age and stays as well.
  aged("young.png", 3600);
  aged("old.png", 3601);
  aged("future.png", -50);
  // Old and named by no step, yet it stays: a directory is not pruned.
  fs::create_directories(media / "folder");
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (media / "folder").c_str(), old_times, 0), 0);

  prune_unused_media(media, settings, kNowMs);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(media)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"rule.png", "custom.png", "game.webm", "roulette.gif", "raid.mp4",
                                         "young.png", "future.png", "folder"}));
}

// An upload killed half-way leaves its part: it goes at the next start (and before any upload),
// young as it is, when its writer is gone or its id now belongs to a process started after it.
TEST_F(MediaFolderTest, APartOfAWriterThatIsGoneIsRemovedAtOnce) {
  // The writer of this part is gone.
  const pid_t child = ::fork();
  // The child ends at once, without running the exit handlers it inherited from the test process.
  // The wait that follows reaps it; until then its process id would still exist.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  fs::create_directories(media);
  const std::string killed = "0123456789abcdef.png." + std::to_string(child) + ".1.part";
  std::ofstream(media / killed) << "half";

  // The parent and the test itself are both running, so parts that carry their ids count as still
  // being written.
  const std::string live = "aaaaaaaaaaaaaaaa.gif." + std::to_string(::getppid()) + ".3.part";
  const std::string own = "bbbbbbbbbbbbbbbb.gif." + std::to_string(::getpid()) + ".4.part";
  const std::string reused = "cccccccccccccccc.gif." + std::to_string(::getppid()) + ".5.part";
  const std::string not_a_part = "dddddddddddddddd.png";
  for (const std::string& name : {live, own, reused, not_a_part}) std::ofstream(media / name) << name;
  // Dates the part to January 1970, long before the parent process started, so its id must have
  // belonged to another writer. UTIME_OMIT leaves the access time alone.
  const timespec long_ago[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (media / reused).c_str(), long_ago, 0), 0);

  remove_dead_media_parts(media);
  EXPECT_FALSE(fs::exists(media / killed));
  EXPECT_FALSE(fs::exists(media / reused));
  for (const std::string& name : {live, own, not_a_part}) EXPECT_TRUE(fs::exists(media / name)) << name;

  // The same dead part again, this time removed by an upload of a different file.
  std::ofstream(media / killed) << "half";
  ASSERT_TRUE(save("GIF89a", "gif"));
  EXPECT_FALSE(fs::exists(media / killed)) << "an upload tidies up first";
  remove_dead_media_parts(dir / "nowhere");  // no folder: nothing happens
}

// Pruning must not create the folder as a side effect; only an upload does that.
TEST_F(MediaFolderTest, PruningWithoutAMediaFolderDoesNothing) {
  prune_unused_media(media, records::Config{}, kNowMs);
  EXPECT_FALSE(fs::exists(media));
}

}  // namespace
}  // namespace zt::effects
