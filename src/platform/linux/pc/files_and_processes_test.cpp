#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "platform/fake/temp_dir.hpp"
#include "platform/linux/pc/input_watchdog.hpp"
#include "platform/linux/pc/posix_processes.hpp"

namespace zt::platform::x11 {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The runtime folder pointed at a temporary one for the test; put back afterwards.
struct RuntimeFolder {
  RuntimeFolder() {
    if (const char* was = std::getenv("XDG_RUNTIME_DIR")) saved = was;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved) {
      ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  fake::TempDir dir;
  std::optional<std::string> saved;
};

TEST(StateFiles, OnlyAPrivateFolderOfOursIsUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> lay;
    bool used;
  };
  const Case cases[] = {
      {"missing: made 0700", [](const fs::path&, const fs::path&) {}, true},
      {"ours and 0700", [](const fs::path& folder, const fs::path&) { ::mkdir(folder.c_str(), 0700); }, true},
      {"a planted link to another folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, folder);
       },
       false},
      {"open to others",
       [](const fs::path& folder, const fs::path&) {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0777);
       },
       false},
      {"a file in its place", [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; },
       false},
  };
  for (const Case& c : cases) {
    // Without a runtime folder: the program's own folder in a parent open to all, where a name laid
    // first is passed over for the next, as the single instance does, so both meet there.
    {
      RuntimeFolder runtime;
      ::unsetenv("XDG_RUNTIME_DIR");
      ::chmod(runtime.dir.path().c_str(), 01777);
      const fs::path folder = runtime.dir / ("zav-tiller-" + std::to_string(::getuid()));
      const fs::path elsewhere = runtime.dir / "streamers-files";
      fs::create_directories(elsewhere);
      c.lay(folder, elsewhere);
      const fs::path expected = c.used ? folder : fs::path(folder.string() + ".1");
      EXPECT_EQ(private_state_folder(runtime.dir.path().string()), expected.string())
          << c.name << ", no runtime folder";
      struct stat info {};
      ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700U) << c.name;
      if (c.used) continue;
      // Every name laid the same way: no folder, and nothing is written anywhere.
      for (int n = 1; n < 8; ++n) {
        const fs::path next = folder.string() + "." + std::to_string(n);
        fs::remove_all(next);
        c.lay(next, elsewhere);
      }
      EXPECT_EQ(private_state_folder(runtime.dir.path().string()), "") << c.name << ", every name taken";
    }
    RuntimeFolder runtime;
    const fs::path folder = runtime.dir / "zav-tiller";
    const fs::path elsewhere = runtime.dir / "streamers-files";
    fs::create_directories(elsewhere);
    c.lay(folder, elsewhere);
    const std::string used = private_state_folder();
    if (!c.used) {
      EXPECT_EQ(used, "") << c.name;
      continue;
    }
    EXPECT_EQ(used, folder.string()) << c.name;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U) << c.name;
  }
}

TEST(StateFiles, WritesAndReadsNeverGoThroughALink) {
  fake::TempDir dir;
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "the streamer's file";
  const std::string file = (dir / "held-inputs").string();
  const std::string temp = file + "." + std::to_string(::getpid()) + ".tmp";

  // A link planted at the temporary name and one at the file itself: both replaced, never followed.
  fs::create_symlink(victim, temp);
  fs::create_symlink(victim, file);
  EXPECT_EQ(read_state_file(file), std::nullopt);
  ASSERT_TRUE(write_state_file(file, "key 30\n"));
  EXPECT_EQ(text_of(victim), "the streamer's file");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  EXPECT_EQ(read_state_file(file), "key 30\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // What the held-inputs record reads back, and then removes.
  HeldInputs held{file};
  held.write({30, 42}, {3});
  std::set<std::uint16_t> keys;
  std::set<unsigned> buttons;
  held.take(keys, buttons);
  EXPECT_EQ(keys, (std::set<std::uint16_t>{30, 42}));
  EXPECT_EQ(buttons, (std::set<unsigned>{3}));
  EXPECT_FALSE(fs::exists(file));
}

TEST(ProcessHold, SignalsReachTheHeldProcessAndNothingOnceItHasEnded) {
  linux_proc::PosixProcesses processes;
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  auto held = processes.hold(child);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->is_running());
  held->terminate(true);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Reaped: its number is free for the system to give again, and the hold reaches nobody.
  EXPECT_FALSE(held->is_running());
  held->terminate(true);
  EXPECT_EQ(processes.hold(child), nullptr);
}

}  // namespace
}  // namespace zt::platform::x11
