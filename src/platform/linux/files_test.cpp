/*
 * Exercises the file helpers on a real folder: replacing and create-once writes, bounded reads,
 * clean-up of temporary files, and change stamps. Fixture tests prepare the disk with plain
 * streams and system calls, run a helper, then judge the outcome by modes, folder listings and
 * content. Content is mostly read back through read_file, so a fault there can also show up in the
 * write tests. Errors are compared by key and arguments, and several by the exact text of the C
 * library.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "platform/fake/temp_dir.hpp"

namespace zt::platform {
namespace {

namespace fs = std::filesystem;

// Keeps the permission bits with the set-id and sticky ones and drops the file type, so the result
// compares directly with a value such as 0600.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// An error and an absent file both fail the expectation and yield an empty string, so the calling
// test carries on to its next check.
std::string content_of(const fs::path& path) {
  Result<std::optional<std::string>> read = read_file(path);
  EXPECT_TRUE(read && *read) << path;
  return read && *read ? **read : "";
}

// The stream is a temporary: it is flushed and closed when the statement ends, so the next line of
// a test already sees the whole content.
void put(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Comparing a whole set ignores the order the folder is read in and also catches a stray file
// nobody asked about.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

class FilesTest : public testing::Test {
 protected:
  // Made anew for each test, so tests can reuse names such as config.json.
  fake::TempDir dir_;
};

TEST_F(FilesTest, ReplacingMakesFoldersAndAPrivateFileAndLeavesNoTemporary) {
  // Neither a nor a/b exists yet, so the write has to make both levels.
  const fs::path target = dir_ / "a/b/config.json";
  ASSERT_TRUE(write_file_replacing(target, "first", "config.json.tmp"));
  EXPECT_EQ(content_of(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a/b"), 0700u);

  // An old target of another mode, and a temporary file a crash left behind, are both replaced.
  ::chmod(target.c_str(), 0644);
  // If old bytes survived in the temporary file, the tail of this longer text would follow
  // "second" in the target; its 0644 mode would likewise arrive with the rename.
  put(dir_ / "a/b/config.json.tmp", "left over from a crash, longer than the new content");
  ::chmod((dir_ / "a/b/config.json.tmp").c_str(), 0644);
  ASSERT_TRUE(write_file_replacing(target, "second", "config.json.tmp"));
  EXPECT_EQ(content_of(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir_ / "a/b"), std::set<std::string>{"config.json"});
}

TEST_F(FilesTest, CreateFoldersKeepsWhatExists) {
  fs::create_directory(dir_ / "shared");
  ::chmod((dir_ / "shared").c_str(), 0755);
  // The trailing slash gives the path an empty last component, which must not count as one more
  // folder to make.
  ASSERT_TRUE(create_folders(dir_ / "shared/ZAV/"));
  EXPECT_EQ(mode_of(dir_ / "shared"), 0755u);
  EXPECT_EQ(mode_of(dir_ / "shared/ZAV"), 0700u);
  // A folder that is already there counts as success, so callers need no check beforehand.
  EXPECT_TRUE(create_folders(dir_ / "shared/ZAV"));
}

TEST_F(FilesTest, FailuresNameTheStepAndKeepTheTarget) {
  put(dir_ / "plain", "a file where a folder should be");
  fs::create_directories(dir_ / "folder/inside");  // a non-empty folder cannot be renamed over
  put(dir_ / "kept.json", "old");
  fs::create_directory(dir_ / "kept.json.tmp");  // the temporary file cannot be opened for writing

  // Each case fails at a different step. The path is the one the error must name: the blocked
  // parent in the first case, and the target rather than the temporary file in the other two.
  struct Case {
    fs::path target;
    std::string temp_name;
    std::string key;
    fs::path path;
    std::string error;
  } cases[] = {
      {dir_ / "plain/x.json", "x.json.tmp", "file.create_folder_failed", dir_ / "plain", "Not a directory"},
      {dir_ / "folder", "folder.tmp", "file.replace_failed", dir_ / "folder", "Is a directory"},
      {dir_ / "kept.json", "kept.json.tmp", "file.write_failed", dir_ / "kept.json", "Is a directory"},
  };
  for (const Case& c : cases) {
    const Status written = write_file_replacing(c.target, "new", c.temp_name);
    // Stops the test on an unexpected success, because error() is read next.
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().key, c.key);
    EXPECT_EQ(written.error().arg("path"), c.path.native());
    EXPECT_EQ(written.error().arg("error"), c.error);
  }
  EXPECT_EQ(content_of(dir_ / "kept.json"), "old");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder/inside"));
  EXPECT_FALSE(fs::exists(dir_ / "folder.tmp"));  // removed after the failed rename
}

TEST_F(FilesTest, WriteOnceNeverReplaces) {
  const fs::path target = dir_ / "ZAV/.seal-key";
  // ZAV does not exist yet, so this also shows that the parent folder is made.
  EXPECT_EQ(write_file_once(target, "first", "k1.tmp"), CreateOutcome::created);
  EXPECT_EQ(mode_of(target), 0600u);
  // Finding a target is a successful outcome, not an error. The caller's content was dropped, so
  // it has to read the file to learn what counts.
  EXPECT_EQ(write_file_once(target, "second", "k2.tmp"), CreateOutcome::existing_kept);
  EXPECT_EQ(content_of(target), "first");
  EXPECT_EQ(names_in(dir_ / "ZAV"), std::set<std::string>{".seal-key"});

  // A 300-byte name is over the 255 bytes Linux file systems commonly allow, while k3.tmp is
  // short, so only the target's name can be refused.
  const Result<CreateOutcome> too_long = write_file_once(dir_ / std::string(300, 'k'), "x", "k3.tmp");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().key, "file.create_failed");
  EXPECT_EQ(too_long.error().arg("error"), "File name too long");
  EXPECT_FALSE(fs::exists(dir_ / "k3.tmp"));
}

TEST_F(FilesTest, WriteOnceRacesHaveOneWinner) {
  const fs::path target = dir_ / "key";
  constexpr int kWriters = 8;
  std::vector<std::future<Result<CreateOutcome>>> writers;
  for (int i = 0; i < kWriters; ++i) {
    // launch::async gives each writer its own thread. The index is captured by value because the
    // loop changes it, and it keeps the temporary names apart, so the writers meet only at the
    // target.
    writers.push_back(std::async(std::launch::async, [&, i] {
      return write_file_once(target, "writer " + std::to_string(i), "key." + std::to_string(i) + ".tmp");
    }));
  }
  int created = 0;
  for (auto& writer : writers) {
    const Result<CreateOutcome> outcome = writer.get();
    ASSERT_TRUE(outcome);
    created += *outcome == CreateOutcome::created ? 1 : 0;
  }
  // Losing the race is no error, as the assertion in the loop shows: with eight writers, one
  // creates the file and seven find it there.
  EXPECT_EQ(created, 1);
  // Any writer may win, so only the shared start of the text is checked.
  EXPECT_TRUE(content_of(target).starts_with("writer "));
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"key"});
}

TEST_F(FilesTest, ReadingTellsAbsentFromUnreadable) {
  // Absent is a success that holds no value, whether the file or its whole folder is missing.
  EXPECT_EQ(read_file(dir_ / "missing.json").value(), std::nullopt);
  EXPECT_EQ(read_file(dir_ / "missing/config.json").value(), std::nullopt);

  fs::create_directory(dir_ / "config.json");
  put(dir_ / "plain", "x");
  // A FIFO would hang the start waiting for a writer; a link to /dev/zero would read for ever.
  ASSERT_EQ(::mkfifo((dir_ / "settings.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "keyring.json");
  // A sparse file larger than any settings file.
  {
    std::ofstream huge(dir_ / "huge.json");
    // Writing one byte at offset kMaxReadBytes makes the size kMaxReadBytes + 1, while the hole
    // before it takes almost no disk space.
    huge.seekp(static_cast<std::streamoff>(kMaxReadBytes));
    huge << 'x';
  }
  // plain/config.json has a file where its folder should be. That counts as unreadable, unlike
  // missing/config.json above, which is merely absent.
  for (const fs::path& unreadable : {dir_ / "config.json", dir_ / "plain/config.json", dir_ / "settings.json",
                                     dir_ / "keyring.json", dir_ / "huge.json"}) {
    const Result<std::optional<std::string>> read = read_file(unreadable);
    ASSERT_FALSE(read) << unreadable;
    EXPECT_EQ(read.error().key, "file.read_failed");
    EXPECT_EQ(read.error().arg("path"), unreadable.native());
    EXPECT_FALSE(read.error().arg("error").empty());
  }

  // The zero byte at index 7 would cut the text short if it were handled as a C string, and the
  // final 'z' shows that the tail of a long file arrives too.
  std::string big(200'000, 'x');
  big[7] = '\0';
  big.back() = 'z';
  ASSERT_TRUE(write_file_replacing(dir_ / "big", big, "big.tmp"));
  EXPECT_EQ(content_of(dir_ / "big"), big);
}

TEST_F(FilesTest, OnlyTheTemporaryFilesOfDeadWritersAreRemoved) {
  // Yields an id that no process holds any more: the wait below reaps the child, which would
  // otherwise keep its id as a zombie. _exit skips the exit handlers and stream flushing inherited
  // from the test process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);  // a writer that is gone
  const std::string dead = "config.json." + std::to_string(child) + ".tmp";
  // The parent process stands for another writer that is still running.
  const std::string alive = "config.json." + std::to_string(::getppid()) + ".tmp";
  const std::string own = pid_temp_name("config.json");
  // Three of these must survive for reasons other than a live writer: config.json.tmp carries no
  // id, config.json is the data itself, and the keyring name has the dead id but another stem.
  for (const std::string& name :
       {dead, alive, own, std::string("config.json.tmp"), std::string("config.json"),
        std::string("keyring.") + std::to_string(child) + ".tmp"}) {
    put(dir_ / name, "x");
  }
  // Files named after the stem, and ids given to another process since: a writer's file older than
  // the process that has its id now, ours included, is a dead writer's.
  const std::string dead_copy = "config.json.bad-17." + std::to_string(child) + ".tmp";
  const std::string reused = "config.json.bad-18." + std::to_string(::getppid()) + ".tmp";
  const std::string reused_own = "config.json.bad-19." + std::to_string(::getpid()) + ".tmp";
  // Has the same id as reused_own and differs in its age, so the id alone cannot decide.
  const std::string live_copy = "config.json.bad-20." + std::to_string(::getpid()) + ".tmp";
  for (const std::string& name : {dead_copy, reused, reused_own, live_copy}) put(dir_ / name, "x");
  // The access time is left alone. The modification time becomes 1,000,000 seconds after the
  // epoch, in January 1970, which is before any running process started.
  const timespec long_ago[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
  for (const std::string& name : {reused, reused_own})
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), long_ago, 0), 0);

  remove_dead_temp_files(dir_.path(), "config.json");
  for (const std::string& name : {dead, dead_copy, reused, reused_own})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const std::string& name :
       {alive, own, live_copy, std::string("config.json.tmp"), std::string("config.json"),
        std::string("keyring.") + std::to_string(child) + ".tmp"}) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
}

TEST_F(FilesTest, StampFollowsSizeAndWrites) {
  EXPECT_EQ(file_stamp(dir_ / "settings.json"), std::nullopt);
  put(dir_ / "settings.json", "{}");
  const std::optional<FileStamp> before = file_stamp(dir_ / "settings.json");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 2u);
  // The size stays at 2 bytes, so the stamps can differ only by the time: 12345 seconds are
  // 12,345,000,000,000 nanoseconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "settings.json").c_str(), times, 0), 0);
  const std::optional<FileStamp> after = file_stamp(dir_ / "settings.json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->modified_ns, 12345LL * 1'000'000'000);
  EXPECT_NE(*before, *after);
}

TEST(FileTexts, NamesAndErrors) {
  EXPECT_EQ(pid_temp_name("settings.json"), "settings.json." + std::to_string(::getpid()) + ".tmp");
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
  // A number without a text of its own still appears in the message.
  EXPECT_EQ(error_text(100000), "Unknown error 100000");
  // The byte 0xff cannot occur in UTF-8, so it becomes U+FFFD, encoded as ef bf bd, and the text
  // around it is kept.
  EXPECT_EQ(path_text(fs::path("/home/\xff/x")), "/home/\xef\xbf\xbd/x");
}

}  // namespace
}  // namespace zt::platform
