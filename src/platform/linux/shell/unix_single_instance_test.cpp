#include "platform/linux/shell/unix_single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace zt::platform::linux_shell {
namespace {

namespace fs = std::filesystem;

struct Run {
  int exit_code = -1;
  std::string output;
};

// Starts the probe as a second start would be started, from `cwd`, and waits for it to end.
Run start_second(const std::vector<std::string>& args, const fs::path& cwd) {
  std::string command = "cd '" + cwd.string() + "' && '" ZT_SHELL_PROBE "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " </dev/null";
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zt-instance-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "elsewhere");
    name_ = "zt-test-" + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Collects hand-overs from the listener thread.
  std::function<void(shell::Handover)> collect() {
    return [this](shell::Handover h) {
      std::lock_guard lock(mutex_);
      handovers_.push_back(std::move(h));
      arrived_.notify_all();
    };
  }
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
  for (bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract name" : "runtime folder");
    handovers_.clear();
    std::string where = abstract ? "-" : dir_.string();
    InstanceConfig config{name_, abstract ? std::string() : dir_.string()};
    if (!abstract) std::ofstream(dir_ / (name_ + ".sock")) << "left by a crash";

    auto first = std::make_unique<UnixSingleInstance>(config);
    auto claim = first->claim({{"zav-tiller"}, "/"}, collect());
    ASSERT_TRUE(claim) << claim.error().key << " " << claim.error().arg("error");
    EXPECT_EQ(*claim, shell::Claim::primary);

    auto second =
        start_second({"instance", where, name_, "--after", "two words", "\xff"}, dir_ / "elsewhere");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.output, "handed_over\n");
    ASSERT_TRUE(wait_for(1));
    const auto& h = handovers_[0];
    EXPECT_EQ(h.working_folder, (dir_ / "elsewhere").string());
    ASSERT_EQ(h.args.size(), 7u);
    EXPECT_EQ(h.args[1], "instance");
    EXPECT_EQ(h.args[4], "--after");
    EXPECT_EQ(h.args[5], "two words");
    EXPECT_EQ(h.args[6], "\xEF\xBF\xBD");  // not UTF-8: replaced

    // Once the instance ends, the next start is the instance.
    first.reset();
    auto again = start_second({"instance", where, name_}, dir_);
    EXPECT_EQ(again.output, "primary\n");
  }
}

}  // namespace
}  // namespace zt::platform::linux_shell
