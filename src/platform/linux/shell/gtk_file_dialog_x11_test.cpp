// The open-file dialog on a real X server (its own, with a window manager): xdotool finds GTK's
// dialog by this process's id, types into it and answers it, as a streamer would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "embedded/shell_test_pages.hpp"
#include "platform/linux/shell/gtk_file_dialog.hpp"
#include "platform/linux/shell/test_loop.hpp"

namespace zt::platform::linux_shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pump_until;

// A shell command's standard output and whether it ended with code 0.
std::pair<bool, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {false, out};
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return {status == 0, out};
}

// What the streamer does with the dialog, from another thread while the test turns GTK's loop: wait
// for this process's visible window of the dialog's title (xdotool's own wait, bounded by a generous
// time-out; GTK's popups are this process's windows too), give it the focus and wait until it has
// it, then type `text` (if any) and press `key` until the dialog has answered: the first Enter may
// only take the location field's completion. On a loaded machine a typed key can go astray, so a
// dialog still open after a while gets the focus and the whole text again, as a streamer would.
void answer_dialog(const std::string& text, const std::string& key, const std::atomic<bool>& answered) {
  const std::string pid = std::to_string(::getpid());
  auto [found, window] = run("timeout 90 xdotool search --sync --all --onlyvisible --pid " + pid +
                             " --name '^Pick a program$' 2>/dev/null | head -n1");
  if (!found || window.empty()) return;
  for (int attempt = 0; attempt < 8 && !answered; ++attempt) {
    for (int i = 0; i < 200 && !answered; ++i) {
      run("xdotool windowactivate " + window + " 2>/dev/null");
      if (run("xdotool getactivewindow 2>/dev/null").second == window) break;
      std::this_thread::sleep_for(50ms);
    }
    // Ctrl+L opens the location field and Ctrl+A selects what an earlier try left there; xdotool
    // types the text as it is.
    if (!text.empty()) run("xdotool key ctrl+l && xdotool key ctrl+a && xdotool type --delay 40 '" + text + "'");
    for (int i = 0; i < 20 && !answered; ++i) {
      run("xdotool key " + key);
      for (int j = 0; j < 10 && !answered; ++j) std::this_thread::sleep_for(50ms);
    }
  }
}

class FileDialogX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = GtkShellUi::create("zt-dialog-test");
    ASSERT_TRUE(created) << "no display: " << created.error().key;
    ui_ = std::move(*created);
    char tmpl[] = "/tmp/zt-dialog-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::ofstream(root_ / "streamer program.sh") << "#!/bin/sh\n";
    std::ofstream(root_ / "other.AppImage") << "x";
    fs::create_symlink(root_ / "streamer program.sh", root_ / "shortcut.sh");
    host_ = std::make_unique<WebHost>(
        *ui_, WebHostConfig{embedded::shell_test_pages(), (root_ / "media").string(), true});
    dialog_ = std::make_unique<GtkFileDialog>(*host_);
  }
  void TearDown() override {
    dialog_.reset();
    host_.reset();
    ui_.reset();
    fs::remove_all(root_);
  }

  // Opens the dialog, lets the streamer type `text` and press `key`, and gives what the dialog
  // answered (nullopt: cancelled); an empty outer optional when no answer came at all.
  std::optional<std::optional<std::string>> pick(const std::string& text, const std::string& key) {
    std::optional<std::optional<std::string>> answer;
    std::atomic<bool> answered = false;
    shell::OpenFileRequest request;
    request.title = "Pick a program";
    request.filters = {{"Programs and scripts", {"*.sh", "*.AppImage", "*.desktop"}}, {"All files", {"*"}}};
    dialog_->open_file(request, [&](std::optional<std::string> chosen) {
      answer = std::move(chosen);
      answered = true;
    });
    auto streamer = std::async(std::launch::async, answer_dialog, text, key, std::cref(answered));
    pump_until([&] { return answer.has_value(); }, 150s);
    answered = true;
    streamer.wait();
    return answer;
  }

  std::unique_ptr<GtkShellUi> ui_;
  std::unique_ptr<WebHost> host_;
  std::unique_ptr<GtkFileDialog> dialog_;
  fs::path root_;
};

TEST_F(FileDialogX11, ATypedPathAndEnterAnswerThatPathEscapeAnswersNothing) {
  const auto chosen = pick((root_ / "streamer program.sh").string(), "Return");
  ASSERT_TRUE(chosen.has_value()) << "the dialog never answered";
  EXPECT_EQ(*chosen, (root_ / "streamer program.sh").string());

  const auto cancelled = pick("", "Escape");
  ASSERT_TRUE(cancelled.has_value()) << "the dialog never answered";
  EXPECT_EQ(*cancelled, std::nullopt);
}

TEST_F(FileDialogX11, AChosenLinkAnswersTheLinksOwnPath) {
  const auto chosen = pick((root_ / "shortcut.sh").string(), "Return");
  ASSERT_TRUE(chosen.has_value()) << "the dialog never answered";
  EXPECT_EQ(*chosen, (root_ / "shortcut.sh").string());
}

}  // namespace
}  // namespace zt::platform::linux_shell
