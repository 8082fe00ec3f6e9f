// The PC facilities against the test X server (Xvfb with a window manager).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/pc/proc_info.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"
#include "platform/linux/pc/xtest_input.hpp"

// Handed to the spawned programs, so that they find the same DISPLAY as the test.
extern char** environ;

namespace zt::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testing::floating_devices;
using testing::TestProgram;

// The pid keeps test processes running side by side apart. Within one process each call gives the
// same path, so a test can name the file again without keeping it.
std::string state_file() {
  return (std::filesystem::temp_directory_path() / ("zt-floated-" + std::to_string(getpid()))).string();
}

// For effects that arrive in their own time, from the X server or another process. The condition
// is tried at least once, then every 5 ms until it holds or the limit has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A connection apart from those of the objects under test, so the checks see what the server holds
// and not what a client believes. Without a display value() throws and the test fails before its
// body.
struct XTest : ::testing::Test {
  DisplayPtr display = std::move(open_display().value());
};

// The block helper with `args`, killed and reaped when the handle goes; `first` is the first line
// it printed that starts with `answer`.
struct Helper {
  Helper(std::vector<std::string> args, std::string_view answer) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), ZT_BLOCK_HELPER);
    std::vector<char*> argv;
    // Taken after the insert above, which moves the strings and would leave earlier pointers
    // dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While our copy of the writing end is open, a helper that dies early gives no end of file on
    // the pipe.
    close(out[1]);
    if (pid > 0) first = testing::read_line_starting(out[0], answer);
    close(out[0]);
  }
  ~Helper() {
    // A pid of -1 must not reach kill(), which takes it as every process we may signal.
    if (pid <= 0) return;
    // SIGKILL cannot be caught, so the helper gets no chance to release or attach anything itself.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  std::string first;
};

// The server answers with 256 bits, one for each X keycode, lowest bit first: keycode 38 is bit 6
// of byte 4.
bool key_down(Display* display, unsigned x_keycode) {
  char keys[32];
  XQueryKeymap(display, keys);
  return (keys[x_keycode / 8] & (1 << (x_keycode % 8))) != 0;
}

bool middle_button_down(Display* display) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // The call wants a place for every answer, though only the mask of buttons and modifiers is
  // used.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & Button2Mask) != 0;
}

TEST_F(XTest, FloatingTakesThePhysicalDevicesAwayButInjectedInputStillArrives) {
  auto blocker = std::move(XiBlocker::create(ZT_INPUT_WATCHDOG, state_file()).value());
  auto input = std::move(XTestInput::create().value());
  testing::XObserver observer;
  ASSERT_TRUE(blocker->set_floating(DeviceClass::keyboard, true).has_value());
  EXPECT_EQ(floating_devices(display.get()), (std::vector<std::string>{"Xvfb keyboard"}));
  ASSERT_TRUE(blocker->set_floating(DeviceClass::pointer, true).has_value());
  auto floated = floating_devices(display.get());
  // The order in which the devices are listed is not what is tested here.
  std::sort(floated.begin(), floated.end());
  EXPECT_EQ(floated, (std::vector<std::string>{"Xvfb keyboard", "Xvfb mouse"}));
  // The list a crash would leave behind names both.
  std::ifstream listed(state_file());
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(listed), {}, '\n'), 2);

  input->key(30, true);  // KEY_A
  input->key(30, false);
  input->button(3, true);
  input->button(3, false);
  // X keycodes are evdev codes plus 8, so key 30 arrives as 38, while button 3 keeps its number.
  // The wait is for the release, the last event sent for each.
  EXPECT_TRUE(observer.wait_for([](const auto& e) { return e.detail == 38 && !e.press; }));
  EXPECT_TRUE(observer.wait_for([](const auto& e) { return e.detail == 3 && !e.press; }));

  ASSERT_TRUE(blocker->set_floating(DeviceClass::keyboard, false).has_value());
  ASSERT_TRUE(blocker->set_floating(DeviceClass::pointer, false).has_value());
  EXPECT_TRUE(floating_devices(display.get()).empty());
  // With nothing floated the list is removed, not left empty, so its presence alone tells of an
  // unfinished run.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  // What is forwarded goes on as injected input.
  blocker->forward({.kind = PhysicalEvent::Kind::key_press, .evdev_code = 48});  // KEY_B
  blocker->forward({.kind = PhysicalEvent::Kind::key_release, .evdev_code = 48});
  // 48 + 8 = 56. Both devices are attached again by now, so forwarding has to work without a block
  // in force.
  EXPECT_TRUE(observer.wait_for([](const auto& e) { return e.detail == 56 && !e.press; }));
}

// Two ways back after a crash: first the watchdog, which outlives the killed helper, then the list
// of floated devices, which the next XiBlocker reads when it is created.
TEST_F(XTest, TheWatchdogAttachesTheDevicesAgainAfterSigkill) {
  const std::string file = state_file();
  Helper helper({ZT_INPUT_WATCHDOG, file}, "floated");
  ASSERT_EQ(helper.first, "floated");
  const pid_t pid = helper.pid;
  EXPECT_EQ(floating_devices(display.get()).size(), 2u);
  kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return floating_devices(display.get()).empty(); }));

  // A crash the watchdog did not see: the next start attaches what the list names.
  {
    // An empty program name runs no watchdog, which leaves the list as the only way back.
    auto blocker = std::move(XiBlocker::create("", file).value());
    ASSERT_TRUE(blocker->set_floating(DeviceClass::keyboard, true).has_value());
    // Attaching the keyboard removes the list, so a copy is kept to play the one a dead run
    // leaves.
    std::filesystem::copy_file(file, file + ".kept");
    ASSERT_TRUE(blocker->set_floating(DeviceClass::keyboard, false).has_value());
  }
  // Float it again behind the blocker's back, as a dead program would have left it.
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(display.get(), XIAllDevices, &count);
  int keyboard = 0;
  for (int i = 0; i < count; ++i) {
    // The server hands out device ids as it likes, so the keyboard is looked up by its name.
    if (std::string_view(info[i].name) == "Xvfb keyboard") keyboard = info[i].deviceid;
  }
  XIFreeDeviceInfo(info);
  XIAnyHierarchyChangeInfo change{};
  change.detach.type = XIDetachSlave;
  change.detach.deviceid = keyboard;
  XIChangeHierarchy(display.get(), &change, 1);
  // Waits until the server has carried out the detach, so the check below sees its result.
  XSync(display.get(), False);
  ASSERT_EQ(floating_devices(display.get()).size(), 1u);
  // Back in place before the blocker is created, since create() is what reads it. The checks after
  // it do not wait: the keyboard must be attached and the list gone when create() returns.
  std::filesystem::rename(file + ".kept", file);
  auto restarted = std::move(XiBlocker::create("", file).value());
  EXPECT_TRUE(floating_devices(display.get()).empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(XTest, NoKeyOrButtonStaysDownWhenTheProgramIsKilled) {
  // key_down() takes an X keycode, the evdev code plus 8.
  constexpr unsigned kKeyA = 30 + 8;
  const std::string held = state_file() + ".held";
  {
    // The watchdog sees its end of the pipe close and releases what is down.
    Helper helper({ZT_INPUT_WATCHDOG, state_file(), held}, "held");
    ASSERT_EQ(helper.first, "held");
    // The helper's line says that it has sent its requests, not that the server has handled them.
    ASSERT_TRUE(
        eventually([&] { return key_down(display.get(), kKeyA) && middle_button_down(display.get()); }));
    // Read before the kill, so the time measured covers the helper's death, the watchdog's waking
    // and the release.
    const auto killed = std::chrono::steady_clock::now();
    kill(helper.pid, SIGKILL);
    EXPECT_TRUE(
        eventually([&] { return !key_down(display.get(), kKeyA) && !middle_button_down(display.get()); }));
    const auto took = std::chrono::steady_clock::now() - killed;
    // The release itself takes a few milliseconds; the bound leaves room for a loaded machine.
    EXPECT_LT(took, 2000ms) << "key up after "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  {
    // Without a watchdog both stay down, until the next start reads what the dead run left.
    Helper helper({"", state_file(), held}, "held");
    ASSERT_EQ(helper.first, "held");
    // Down in the server first: a kill before the helper's requests reach it would test nothing.
    ASSERT_TRUE(
        eventually([&] { return key_down(display.get(), kKeyA) && middle_button_down(display.get()); }));
    kill(helper.pid, SIGKILL);
    waitpid(helper.pid, nullptr, 0);
    // Already reaped, so the destructor must neither signal nor wait for a number the system may
    // have given to another process.
    helper.pid = -1;
    // The server keeps the key down though the client that pressed it is gone; otherwise the
    // release below would prove nothing.
    ASSERT_TRUE(eventually([&] { return key_down(display.get(), kKeyA); }));
    ASSERT_TRUE(std::filesystem::exists(held));
    // No watchdog here either: create() itself has to release what the file names, and then remove
    // it.
    auto next = XTestInput::create(nullptr, held);
    ASSERT_TRUE(next);
    EXPECT_TRUE(
        eventually([&] { return !key_down(display.get(), kKeyA) && !middle_button_down(display.get()); }));
    EXPECT_FALSE(std::filesystem::exists(held));
  }
}

// The file names a key before it goes down; a release is written later, off the press's road, so
// a key pressed again meanwhile waits for no write. At the end the file goes.
TEST_F(XTest, TheHeldFileNamesEveryKeyDownAndReleasesAreWrittenLater) {
  const std::string held = state_file() + ".held-later";
  auto input = std::move(XTestInput::create(nullptr, held).value());
  // The whole text is compared, so another key or a second line fails too; a missing file reads as
  // "" and never matches.
  const auto names_key = [&] { return read_state_file(held).value_or("") == "key 30\n"; };
  input->key(30, true);
  // Checked without waiting: the name must be in the file by the time key() returns, or a crash
  // just after the press would leave a key down that no file names.
  EXPECT_TRUE(names_key());
  input->key(30, false);
  EXPECT_TRUE(names_key()) << "the release was written on its own road";
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(held); }));
  input->key(30, true);
  EXPECT_TRUE(names_key());
  input->key(30, false);
  // The release may still be unwritten here. The destructor has to finish it before it returns, as
  // the next check does not wait.
  input.reset();
  EXPECT_FALSE(std::filesystem::exists(held));
}

TEST_F(XTest, PointerSpeedIsChangedAndPutBackExactly) {
  auto speed = std::move(XPointerSpeed::create().value());
  int num0 = 0, den0 = 0, thr0 = 0;
  // An acceleration of 3/2 with threshold 5. The read that follows waits for the server's answer,
  // so the change is in force before speed reads it over its own connection.
  XChangePointerControl(display.get(), True, True, 3, 2, 5);
  XGetPointerControl(display.get(), &num0, &den0, &thr0);
  const auto before = speed->read();
  ASSERT_TRUE(before.has_value());
  // Speed counts in tenths of the acceleration: 10 * 3 / 2 = 15.
  EXPECT_EQ(before->speed, 15u);
  speed->set(20);
  int num = 0, den = 0, thr = 0;
  XGetPointerControl(display.get(), &num, &den, &thr);
  // Compares fractions without dividing: 20 stands for 20/10, so 2/1 passes as well as 20/10.
  EXPECT_EQ(num * 10, den * 20);
  EXPECT_EQ(thr, thr0);
  speed->restore(*before);
  XGetPointerControl(display.get(), &num, &den, &thr);
  // Here the very numbers must return: 15/10 is the same speed as 3/2 but would fail.
  EXPECT_EQ(std::tie(num, den, thr), std::tie(num0, den0, thr0));
}

TEST_F(XTest, WindowsOfProgramsAreListedNamedAndClosed) {
  // A copy under a name of its own, so that the program name found can only be this window's.
  const std::string game = testing::copy_program(ZT_TEST_WINDOW, "zt-gamey");
  TestProgram polite(game, {"Gamey — главное окно"});
  auto windows = std::move(EwmhWindows::create().value());
  const auto list = windows->list_windows();
  // Other windows may be open on the same display, so ours is picked out by its process.
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const WindowEntry& w) { return w.pid == polite.pid(); });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->exe, "zt-gamey");
  // The title goes beyond ASCII to show that UTF-8 comes through whole.
  EXPECT_EQ(it->title, "Gamey — главное окно");
  EXPECT_TRUE(it->visible);
  EXPECT_FALSE(it->owned);
  EXPECT_EQ(windows->window_exe(it->id), "zt-gamey");
  // The work area lies on the screen, whatever size the X server was started with.
  const auto area = windows->work_area_near(it->id);
  ASSERT_TRUE(area.has_value());
  const int screen = DefaultScreen(display.get());
  EXPECT_GT(area->width, 0);
  EXPECT_GT(area->height, 0);
  EXPECT_GE(area->x, 0);
  EXPECT_GE(area->y, 0);
  EXPECT_LE(area->x + area->width, DisplayWidth(display.get(), screen));
  EXPECT_LE(area->y + area->height, DisplayHeight(display.get(), screen));
  EXPECT_GT(windows->event_time(), 0u);
  windows->close_window(it->id);
  // The test sends no signal: the program has to end because its window was asked to close.
  EXPECT_TRUE(polite.wait_exit(3s));
}

// A server without XTEST (Xvfb -tst): the bundle still comes, with inert input, and says what is
// missing, so that the program runs on without effects.
TEST(LinuxPcWithoutXtest, TheBundleStillComesAndSaysWhatIsMissing) {
  // Looks for a display number whose socket file is absent: with 140 and 141 taken it settles on
  // :142. The search stops at 170.
  int n = 140;
  while (n < 170 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  const std::string display = ":" + std::to_string(n);
  std::string xvfb = "Xvfb", tst = "-tst", nolisten = "-nolisten", tcp = "tcp";
  char* argv[] = {xvfb.data(), const_cast<char*>(display.c_str()), tst.data(), nolisten.data(), tcp.data(),
                  nullptr};
  pid_t server = -1;
  ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, argv, environ), 0);
  // Runs on every way out, a failed ASSERT included, so that no server is left behind and later
  // tests find the old DISPLAY. The old value is read here, before it is overwritten below.
  struct Stop {
    pid_t pid;
    std::string display;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      setenv("DISPLAY", display.c_str(), 1);
    }
  } stop{server, std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""};
  ASSERT_TRUE(
      eventually([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 20s));
  setenv("DISPLAY", display.c_str(), 1);
  std::unique_ptr<LinuxPc> pc;
  ASSERT_TRUE(eventually(
      [&] {
        // Tried again until it works, since the socket file can be there before the server
        // answers.
        auto made = LinuxPc::create("", state_file(), state_file() + ".held");
        if (made) pc = std::move(*made);
        return pc != nullptr;
      },
      20s));
  ASSERT_TRUE(pc->missing().has_value());
  // Input is made before the blocker, so its missing extension is the one reported.
  EXPECT_EQ(pc->missing()->key, "platform.no_xtest");
  // These calls reach the inert injector and only have to return.
  pc->bundle().input.key(30, true);
  pc->bundle().input.key(30, false);
}

TEST(Processes, ArgumentsReachTheProgramExactlyAsGiven) {
  linux_proc::PosixProcesses processes;
  const auto out = std::filesystem::temp_directory_path() / ("zt-argv-" + std::to_string(getpid()));
  // Spaces, quotes, a variable, a command and an empty string: a shell on the way would change or
  // drop them.
  const std::vector<std::string> args = {"two words", "it's \"quoted\"", "$HOME", "; rm -rf /", ""};
  std::vector<std::string> argv = {"argv_dump", out.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto exe = processes.find_executable(ZT_ARGV_DUMP);
  ASSERT_TRUE(exe.has_value());
  ASSERT_TRUE(processes.spawn(*exe, argv, "/").has_value());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
  std::ifstream in(out, std::ios::binary);
  std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> got;
  // Each argument ends in a NUL: "two words" takes bytes 0 to 8, its NUL is byte 9, and the next
  // starts at 10. An empty argument is a NUL on its own and still counts.
  for (std::size_t at = 0; at < all.size();) {
    const auto nul = all.find('\0', at);
    got.push_back(all.substr(at, nul - at));
    at = nul + 1;
  }
  EXPECT_EQ(got, args);
  std::filesystem::remove(out);
  { std::ofstream plain(out); }
  // The file exists but has no execute permission, so being there is not enough to be found.
  std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(processes.find_executable(out.string()).has_value());  // not executable
  std::filesystem::remove(out);
  EXPECT_TRUE(processes.find_executable("sh").has_value());
  // The failure to start has to come back from spawn() itself, not only as a child that ends at
  // once.
  EXPECT_FALSE(processes.spawn("/nonexistent/program", {"x"}, "").has_value());
}

TEST(Ddc, NoMonitorAnsweringIsAnEmptyList) {
  linux_ddc::DdcMonitors monitors;
  EXPECT_TRUE(monitors.read_brightness().empty());
  // One value for no monitor: nothing is written, and the answer is again an empty list.
  EXPECT_TRUE(monitors.write_brightness({std::optional<std::uint32_t>(50)}).empty());
}

TEST(Gio, AMissingFileIsAnError) {
  linux_gio::GioShell shell;
  // Both fail before anything is launched: the first at the check that the file exists, the second
  // because GIO makes no entry from a missing file.
  EXPECT_FALSE(shell.open_file("/nonexistent/zt-file.txt").has_value());
  EXPECT_FALSE(shell.launch_desktop_file("/nonexistent/x.desktop", {}).has_value());
}

TEST(ProcInfo, OurOwnProgramName) {
  // The name has 25 characters, more than the 15 the kernel keeps as a process's short name, so a
  // cut-off one would fail here.
  EXPECT_EQ(linux_proc::program_name_of(getpid()), "zt_platform_linux_pc_test");
  // Expects the test to run in the host's own pid namespace, where both numbers are the same.
  EXPECT_EQ(linux_proc::host_pid(getpid()), getpid());
}

}  // namespace
}  // namespace zt::platform::x11
