/*
 * Checks that the first start becomes the instance and that later ones hand it their arguments,
 * with a runtime folder and with the fallback folder. The instance lives in the test process,
 * while each later start is a separate probe process whose printed claim is read through a pipe.
 * Hand-overs arrive on the instance's listener thread and reach the test through a mutex and a
 * condition variable. Each test has a fresh folder and a name with the process id in it, so
 * parallel runs do not meet.
 */
#include "platform/linux/shell/unix_single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace zt::platform::linux_shell {
namespace {

namespace fs = std::filesystem;

// An exit code of -1 means that the probe's shell did not start or did not exit normally.
struct Run {
  int exit_code = -1;
  std::string output;
};

// Starts the probe as a second start would be started, from `cwd`, and waits for it to end.
Run start_second(const std::vector<std::string>& args, const fs::path& cwd) {
  // The single quotes keep "two words" one argument. They also mean that no path or argument may
  // itself contain a single quote.
  std::string command = "cd '" + cwd.string() + "' && '" ZT_SHELL_PROBE "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " </dev/null";
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  // Reading to end of file comes first: pclose waits for the process, which could be stuck on a
  // full pipe if its output were left unread.
  int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zt-instance-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // A folder other than dir_, so the working folder in a hand-over can be told from the socket's
    // folder.
    fs::create_directories(dir_ / "elsewhere");
    name_ = "zt-test-" + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Collects hand-overs from the listener thread.
  std::function<void(shell::Handover)> collect() {
    // Runs on the listener thread and captures the fixture, so an instance must be destroyed
    // before the fixture is.
    return [this](shell::Handover h) {
      std::lock_guard lock(mutex_);
      handovers_.push_back(std::move(h));
      arrived_.notify_all();
    };
  }
  // The predicate also catches a hand-over that came before the wait began. False means that 5
  // seconds passed without enough of them.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return handovers_.size() >= count; });
  }

  fs::path dir_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<shell::Handover> handovers_;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsOverAndEnds) {
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "the user's folder in the parent" : "runtime folder");
    // Needs no lock: the previous round destroyed its instance, and that joins the listener
    // thread.
    handovers_.clear();
    std::string where = fallback ? "-" + dir_.string() : dir_.string();
    // An empty string, unlike nullopt, forces the fallback folder even when XDG_RUNTIME_DIR is
    // set.
    InstanceConfig config{name_, fallback ? std::string() : dir_.string(), dir_.string()};
    // A file already at the socket's path would make bind fail, so this round passes only if claim
    // removes it first.
    if (!fallback) std::ofstream(dir_ / (name_ + ".sock")) << "left by a crash";

    auto first = std::make_unique<UnixSingleInstance>(config);
    auto claim = first->claim({{"zav-tiller"}, "/"}, collect());
    ASSERT_TRUE(claim) << claim.error().key << " " << claim.error().arg("error");
    EXPECT_EQ(*claim, shell::Claim::primary);

    auto second =
        start_second({"instance", where, name_, "--after", "two words", "\xff"}, dir_ / "elsewhere");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "handed_over\n");
    // The instance confirms before it calls the handler, so the second start can be over before
    // its arguments are recorded.
    ASSERT_TRUE(wait_for(1));
    const auto& h = handovers_[0];
    EXPECT_EQ(h.working_folder, (dir_ / "elsewhere").string());
    // The program's own name and the six arguments above: "--after" is thus at index 4 and the
    // stray byte at 6.
    ASSERT_EQ(h.args.size(), 7u);
    EXPECT_EQ(h.args[1], "instance");
    EXPECT_EQ(h.args[4], "--after");
    EXPECT_EQ(h.args[5], "two words");
    EXPECT_EQ(h.args[6], "\xEF\xBF\xBD");  // not UTF-8: replaced

    // Once the instance ends, the next start is the instance.
    first.reset();
    // Destroying the instance closed the lock file and so released the lock. Its socket file is
    // still there, and this start has to replace it.
    auto again = start_second({"instance", where, name_}, dir_);
    EXPECT_EQ(again.output, "primary\n");
  }
}

// Another user gets to the shared parent first and makes our folder's name: open to everyone with a
// socket of theirs inside, as a link to elsewhere, or as their own folder. None of those is used;
// the instance takes the next name, and a later start finds it there.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderASquattersFolderIsPassedOver) {
  struct Case {
    const char* name;
    bool needs_root;  // only root can give a folder to another user
  };
  const Case cases[] = {{"open to others, their socket inside", false},
                        {"a link to a folder of ours", false},
                        {"another user's own folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    // The index, taken from the pointer difference, gives each case its own parent: shared-0,
    // shared-1, shared-2.
    const fs::path parent = dir_ / ("shared-" + std::to_string(&c - cases));
    fs::create_directories(parent);
    ::chmod(parent.c_str(), 01777);  // as /tmp is
    const fs::path squatted = parent / (name_ + "-" + std::to_string(::getuid()));
    int squatter = -1;
    if (&c == &cases[0]) {
      fs::create_directories(squatted);
      ::chmod(squatted.c_str(), 0777);
      // A listening socket, so a mistaken connection would succeed and be noticed below.
      squatter = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = (squatted / (name_ + ".sock")).string();
      // copy adds no terminator. The zeroed struct and the limit of one byte less than its size
      // leave one.
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(squatter, 8), 0);
      std::ofstream(squatted / (name_ + ".lock")) << "";
    } else if (&c == &cases[1]) {
      fs::create_directories(dir_ / "target");
      fs::create_directory_symlink(dir_ / "target", squatted);
    } else {
      fs::create_directories(squatted);
      ::chmod(squatted.c_str(), 0700);
      // The mode is already 0700, so the owner is the only thing wrong with this folder.
      ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    }

    handovers_.clear();
    auto first = std::make_unique<UnixSingleInstance>(InstanceConfig{name_, std::string(), parent.string()});
    auto claim = first->claim({{"zav-tiller"}, "/"}, collect());
    ASSERT_TRUE(claim) << claim.error().key << " " << claim.error().arg("error");
    EXPECT_EQ(*claim, shell::Claim::primary);
    const fs::path ours = squatted.string() + ".1";
    EXPECT_TRUE(fs::exists(ours / (name_ + ".sock")));
    // Exactly 0700: a bit for group or others fails as much as a missing one of the owner's.
    EXPECT_EQ(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);

    // Given only the parent, the second process has to pass over the same folder by itself to
    // arrive at the ".1" one.
    const auto second = start_second({"instance", "-" + parent.string(), name_, "hello"}, dir_);
    EXPECT_EQ(second.output, "handed_over\n");
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(handovers_[0].args.back(), "hello");
    if (squatter >= 0) {
      // A connection waiting to be accepted makes a listening socket readable, so a poll that
      // returns 0 at once shows that none was made.
      pollfd p{squatter, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0) << "the squatter's socket was called";
      ::close(squatter);
    }
    first.reset();
  }

  // Every one of its names taken: the start says so and names the folder; no running copy is
  // blamed, since none runs.
  const fs::path parent = dir_ / "shared-all";
  fs::create_directories(parent);
  const std::string base = (parent / (name_ + "-" + std::to_string(::getuid()))).string();
  // Takes the plain name and then ".1" to ".7", eight in all, each open to everyone. Were a ninth
  // name tried, the claim would succeed and the test would fail.
  for (int n = 0; n < 8; ++n) {
    const std::string folder = n == 0 ? base : base + "." + std::to_string(n);
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
  }
  UnixSingleInstance blocked(InstanceConfig{name_, std::string(), parent.string()});
  auto claim = blocked.claim({{"zav-tiller"}, "/"}, collect());
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().key, "instance.no_folder");
  // The error names the first choice, without a number.
  EXPECT_EQ(claim.error().arg("folder"), base);
}

}  // namespace
}  // namespace zt::platform::linux_shell
