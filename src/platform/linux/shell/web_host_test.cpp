#include "platform/linux/shell/web_host.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "codec/json/parse.hpp"
#include "embedded/shell_test_pages.hpp"
#include "platform/linux/shell/test_loop.hpp"

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime, whose own allocator malloc's statistics do not see.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zt::platform::linux_shell {
namespace {

namespace fs = std::filesystem;
using testing::pump_for;
using testing::pump_until;

// The bytes this process holds from malloc now.
std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// What the test page reported, by step; filled on the IPC thread.
struct Reports {
  std::mutex mutex;
  std::map<std::string, std::string> by_step;  // step -> the report's JSON text
  std::vector<shell::Call> raw_calls;
  std::vector<std::string> commands;                       // in arrival order
  std::vector<std::pair<std::string, shell::Reply>> held;  // "slow" calls not answered yet, by "i"
  std::atomic<int> storms{0};  // "storm" reports: pages that sent their burst of calls

  bool has(const std::string& step) {
    std::lock_guard lock(mutex);
    return by_step.contains(step);
  }
  std::string get(const std::string& step) {
    std::lock_guard lock(mutex);
    return by_step[step];
  }
};

// The step name of a report: the test page writes {"step":"<name>",...} first.
std::string step_of(const std::string& args) {
  auto start = args.find("\"step\":\"");
  if (start == std::string::npos) return "?";
  start += 8;
  return args.substr(start, args.find('"', start) - start);
}

// A 2x1 PNG, so a picture that loads is told apart from one that does not.
const std::string png_2x1 = [] {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b,
      0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
      0xcf, 0xc0, 0xc0, 0xf0, 0x9f, 0x01, 0x00, 0x07, 0xff, 0x01, 0xff, 0x01, 0x7f, 0x89, 0xa7,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = GtkShellUi::create("zt-shell-test");
    ASSERT_TRUE(created) << "no display: " << created.error().key;
    ui_ = std::move(*created);
    char tmpl[] = "/tmp/zt-web-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "media");
    std::ofstream(root_ / "media" / "dot.png", std::ios::binary) << png_2x1;
    std::ofstream(root_ / "media" / "two words.png", std::ios::binary) << png_2x1;
    std::ofstream(root_ / "outside.png", std::ios::binary) << png_2x1;
    fs::create_symlink(root_ / "outside.png", root_ / "media" / "link.png");
    host_ = std::make_unique<WebHost>(
        *ui_, WebHostConfig{embedded::shell_test_pages(), (root_ / "media").string(), true});
  }
  void TearDown() override {
    host_.reset();
    ui_.reset();
    fs::remove_all(root_);
  }

  // Answers the test page's commands: "echo" sends its arguments back, "fails" fails, "media_save"
  // names a file, "want_event" is answered and then followed by an event; everything else but
  // "report" is unknown.
  void serve_test_commands() {
    host_->set_dispatcher([this](shell::Call& call, shell::Reply& reply) {
      {
        std::lock_guard lock(reports_.mutex);
        reports_.commands.push_back(call.command);
      }
      if (call.command == "report") {
        auto& args = std::get<std::string>(call.payload);
        std::lock_guard lock(reports_.mutex);
        reports_.by_step[step_of(args)] = args;
        if (step_of(args) == "storm") ++reports_.storms;
        reply.answer("null");
        return true;
      }
      if (call.command == "theme_state" || call.command == "lang_state") {
        if (on_quick_answer_) on_quick_answer_();
        reply.answer(call.command == "theme_state" ? R"({"theme":"dark"})" : R"({"lang":"uk"})");
        return true;
      }
      if (call.command == "slow") {
        // Held until the test lets it go; its answer is the call's "i".
        auto parsed = json::parse_json(std::get<std::string>(call.payload));
        const json::Value* n = parsed && parsed->is_object() ? parsed->find("i") : nullptr;
        std::string i = n && n->is_number() ? std::to_string(std::lround(n->number_as_double())) : "null";
        std::lock_guard lock(reports_.mutex);
        reports_.held.emplace_back(std::move(i), std::move(reply));
        return true;
      }
      if (call.command == "echo") {
        reply.answer(std::get<std::string>(call.payload));
        return true;
      }
      if (call.command == "fails") {
        reply.fail("It broke: \"quoted\"");
        return true;
      }
      if (call.command == "media_save") {
        {
          std::lock_guard lock(reports_.mutex);
          reports_.raw_calls.push_back(call);
        }
        reply.answer("\"saved.png\"");
        return true;
      }
      if (call.command == "want_event") {
        reply.answer("null");
        // From this thread, as the back end's workers do.
        host_->emit("main", "ping", R"({"n":1,"text":"</script>\"' héllo ✓ 😀"})");
        return true;
      }
      return false;
    });
  }

  // Answers the "slow" calls held so far, in order, from the calling thread.
  void answer_held() {
    std::vector<std::pair<std::string, shell::Reply>> batch;
    {
      std::lock_guard lock(reports_.mutex);
      batch.swap(reports_.held);
    }
    for (auto& [i, reply] : batch) reply.answer(i);
  }

  std::unique_ptr<GtkShellUi> ui_;
  std::unique_ptr<WebHost> host_;
  fs::path root_;
  Reports reports_;
  std::function<void()> on_quick_answer_;  // on the IPC thread, before a quick answer
};

// Where WebKit's JavaScript contexts that came with the pages' calls were torn down: every call's
// value arrives in one, and it goes when the last reference to it goes.
struct ContextEnds {
  std::mutex mutex;
  std::set<GObject*> watched;
  std::thread::id main = std::this_thread::get_id();
  int ended = 0;
  int off_main = 0;
};

gboolean watch_call_context(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  auto* ends = static_cast<ContextEnds*>(data);
  if (count < 2 || !G_VALUE_HOLDS(&values[1], JSC_TYPE_VALUE)) return TRUE;
  auto* value = static_cast<JSCValue*>(g_value_get_object(&values[1]));
  auto* context = G_OBJECT(jsc_value_get_context(value));
  std::lock_guard lock(ends->mutex);
  if (ends->watched.insert(context).second) {
    g_object_weak_ref(
        context,
        [](gpointer state, GObject* gone) {
          auto* e = static_cast<ContextEnds*>(state);
          std::lock_guard l(e->mutex);
          e->watched.erase(gone);
          ++e->ended;
          if (std::this_thread::get_id() != e->main) ++e->off_main;
        },
        ends);
  }
  return TRUE;
}

// This thread on one CPU, and, when `idle`, run only when nothing else on it wants to: another
// thread of that CPU that wakes up takes it over at once.
void share_cpu(int cpu, bool idle) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  if (idle) {
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  }
}

TEST_F(WebHostTest, PageCallsCommandsAndGetsAnswersErrorsAndEvents) {
  serve_test_commands();
  shell::WindowSpec spec{"main", "Probe", "testpage/index.html", 640, 480, 320, 240, true, true, "#0e0a19"};
  ASSERT_TRUE(host_->create(spec));
  EXPECT_EQ(host_->create(spec).error().key, "shell.window_exists");
  // Until the page draws, the view shows the page's colour, not white.
  GdkRGBA shown{};
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host_->gtk_window("main")))),
                                       &shown);
  EXPECT_EQ(std::tuple(std::lround(shown.red * 255), std::lround(shown.green * 255),
                       std::lround(shown.blue * 255), shown.alpha),
            std::tuple(0x0e, 0x0a, 0x19, 1.0));

  ASSERT_TRUE(pump_until([&] { return reports_.has("event") && reports_.has("second-listener"); }))
      << "crash: " << reports_.get("crash");

  EXPECT_EQ(reports_.get("echo"), R"({"step":"echo","ok":{"text":"héllo","n":5}})");
  EXPECT_EQ(reports_.get("error"), R"({"step":"error","err":"It broke: \"quoted\""})");
  EXPECT_EQ(reports_.get("unknown"), R"({"step":"unknown","err":"Command Kill not found"})");
  EXPECT_EQ(reports_.get("event"), R"({"step":"event","payload":{"n":1,"text":"</script>\"' héllo ✓ 😀"}})");
  // The built-in pages run under their Content-Security-Policy: no eval.
  EXPECT_EQ(reports_.get("csp"), R"({"step":"csp","eval":false})");
  // Their style sheets pass WebKit's strict MIME check.
  EXPECT_EQ(reports_.get("style"), R"json({"step":"style","color":"rgb(1, 2, 3)"})json");

  // The raw call: bytes exactly as sent, headers by lower-case name, the calling window's label.
  EXPECT_EQ(reports_.get("raw"), R"({"step":"raw","ok":"saved.png"})");
  ASSERT_EQ(reports_.raw_calls.size(), 1u);
  const auto& raw = reports_.raw_calls[0];
  EXPECT_EQ(raw.window, "main");
  ASSERT_TRUE(raw.is_raw());
  const auto& body = std::get<shell::RawBody>(raw.payload);
  EXPECT_EQ(body.bytes, std::string("\x00\x01\x02\xff\x0a", 5));
  ASSERT_NE(body.header("x-ext"), nullptr);
  EXPECT_EQ(*body.header("x-ext"), "png");

  // Media: a plain name inside the folder is served; an escaped separator or a link out is not;
  // built-in assets match their exact names only.
  EXPECT_EQ(reports_.get("media"),
            R"({"step":"media","inside":"2x1","spaced":"2x1","escaped":"error","linked":"error",)"
            R"("asset_case":{"status":404,"text":""}})");

  // Calls reached the dispatcher in the order the page made them.
  std::lock_guard lock(reports_.mutex);
  std::vector<std::string> first(reports_.commands.begin(), reports_.commands.begin() + 4);
  EXPECT_EQ(first, (std::vector<std::string>{"echo", "report", "fails", "report"}));
}

// The window's page replaced while its calls are still being answered, as at a start (the first
// questions giving way to the main page, a reload, a redraw for a new theme): each round a page
// sends eighty quick calls and forty slow ones at once and is reloaded; the slow ones are answered
// from another thread once the page is gone, with events pushed to it all the while. The threads that answer
// share the main thread's CPU at the lowest priority, so the main thread has taken each answer over and run
// it before they let go of their share: what WebKit gave for a call must be let go of on the main thread all
// the same, or WebKit's process-wide JavaScript context is torn down on the answering thread while the main
// thread wraps the next call's value in it. ZT_RELOAD_ROUNDS sets the number of rounds (bench/page_race.sh
// runs 500).
TEST_F(WebHostTest, AnswersOutlivingTheirPageNeverTakeTheProgramDown) {
  const char* asked = std::getenv("ZT_RELOAD_ROUNDS");
  const int rounds = asked ? std::max(1, std::atoi(asked)) : 12;
  cpu_set_t was;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof was, &was), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &was)) ++cpu;
  // Lives as long as the contexts it may hear of.
  static ContextEnds ends;
  {
    std::lock_guard lock(ends.mutex);
    ends.ended = ends.off_main = 0;
  }
  // The signal is there once its class is.
  gpointer content_class = g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  const guint message_signal =
      g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  const gulong hook = g_signal_add_emission_hook(message_signal, 0, watch_call_context, &ends, nullptr);
  struct Undo {
    std::function<void()> undo;
    ~Undo() { undo(); }
  } undo{[&] {
    pthread_setaffinity_np(pthread_self(), sizeof was, &was);
    g_signal_remove_emission_hook(message_signal, hook);
    g_type_class_unref(content_class);
  }};
  on_quick_answer_ = [cpu, shares = std::make_shared<std::atomic<bool>>(false)] {
    if (!shares->exchange(true)) share_cpu(cpu, true);
  };
  serve_test_commands();
  ASSERT_TRUE(
      host_->create({"main", "Probe", "testpage/index.html?scenario=storm", 640, 480, 0, 0, true, true, ""}));
  ASSERT_TRUE(pump_until([&] { return reports_.storms.load() == 1; }));
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host_->gtk_window("main"))));
  // The web process is running by now: only this process's threads share the CPU.
  share_cpu(cpu, false);
  std::jthread answering;
  for (int round = 1; round < rounds; ++round) {
    webkit_web_view_reload(view);
    answering = std::jthread([&] {
      share_cpu(cpu, true);
      for (int n = 0; n < 5; ++n) host_->emit_all("push", R"({"n":1})");
      answer_held();
    });
    ASSERT_TRUE(pump_until([&] { return reports_.storms.load() == round + 1; })) << "round " << round;
  }
  pthread_setaffinity_np(pthread_self(), sizeof was, &was);
  // The last page is left to hear every answer, the held ones too.
  answering = std::jthread([&] { answer_held(); });
  ASSERT_TRUE(pump_until([&] { return reports_.has("settled"); }));
  EXPECT_EQ(reports_.get("settled"), R"({"step":"settled","right":120,"of":120,"wrong":[]})");
  std::lock_guard lock(ends.mutex);
  EXPECT_GT(ends.ended, 0);
  EXPECT_EQ(ends.off_main, 0) << "of " << ends.ended << " contexts";
}

TEST_F(WebHostTest, CloseWaitsForThePageToFlushThenDestroys) {
  serve_test_commands();
  std::vector<std::pair<std::string, shell::WindowEvent>> events;
  bool flushed_then = false;
  host_->set_event_handler([&](std::string_view label, shell::WindowEvent e) {
    events.emplace_back(std::string(label), e);
    if (e == shell::WindowEvent::close_requested) {
      host_->flush_page(label, std::chrono::milliseconds(5000), [&, label = std::string(label)] {
        flushed_then = true;
        // The page's flush ran before we go on.
        EXPECT_TRUE(reports_.has("flushing"));
        EXPECT_TRUE(host_->destroy(label));
      });
    }
  });
  ASSERT_TRUE(
      host_->create({"main", "Probe", "testpage/index.html?scenario=flush", 640, 480, 0, 0, true, true, ""}));
  ASSERT_TRUE(pump_until([&] { return reports_.has("ready"); }));
  auto geometry = host_->geometry("main");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 640u);

  // The window manager's close button: the window stays until the handler destroys it.
  gtk_window_close(host_->gtk_window("main"));
  ASSERT_TRUE(
      pump_until([&] { return !events.empty() && events.back().second == shell::WindowEvent::destroyed; }));
  EXPECT_TRUE(flushed_then);
  EXPECT_FALSE(host_->exists("main"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(std::string("main"), shell::WindowEvent::close_requested));
}

TEST_F(WebHostTest, FlushGivesUpAfterItsTimeout) {
  // A page that never loads ipc.js (a missing page) cannot answer; nor can a hung one.
  ASSERT_TRUE(host_->create({"main", "Probe", "missing.html", 200, 200, 0, 0, false, true, ""}));
  auto start = std::chrono::steady_clock::now();
  bool done = false;
  host_->flush_page("main", std::chrono::milliseconds(300), [&] { done = true; });
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

  bool without_window = false;
  host_->flush_page("nothing", std::chrono::milliseconds(300), [&] { without_window = true; });
  EXPECT_FALSE(without_window);  // never inside the call
  ASSERT_TRUE(pump_until([&] { return without_window; }));
}

// The pointer crossing the view with no button held: the page gets a move at most every pacing
// interval, not every one, and always the last, so its hover ends where the pointer rests.
TEST_F(WebHostTest, PointerMovesArePacedAndTheLastReachesThePage) {
  serve_test_commands();
  ASSERT_TRUE(host_->create(
      {"main", "Probe", "testpage/index.html?scenario=pointer", 640, 480, 0, 0, true, true, ""}));
  ASSERT_TRUE(pump_until([&] { return reports_.has("ready"); }));
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(host_->gtk_window("main")));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view); }));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  auto move = [&](double x, double y) {
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    int root_x = 0;
    int root_y = 0;
    gdk_window_get_origin(event->motion.window, &root_x, &root_y);
    event->motion.x_root = root_x + x;
    event->motion.y_root = root_y + y;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
  };

  // Thirty moves 10 ms apart, well inside the view (its edge band sets resize cursors instead).
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    move(40 + 10 * i, 150);
    pump_for(std::chrono::milliseconds(10));
  }
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  pump_for(std::chrono::milliseconds(300));
  host_->emit("main", "tell", R"({"round":1})");
  ASSERT_TRUE(pump_until([&] { return reports_.has("moves-1"); }));
  auto seen = json::parse_json(reports_.get("moves-1"));
  ASSERT_TRUE(seen) << reports_.get("moves-1");
  // However slowly the loop turned, one move per 150 ms and the first and last.
  EXPECT_LE(seen->find("moves")->number_as_double(), static_cast<double>(spent.count()) / 150 + 2)
      << reports_.get("moves-1") << " in " << spent.count() << " ms";
  EXPECT_EQ(seen->find("x")->number_as_double(), 330);
  EXPECT_EQ(seen->find("y")->number_as_double(), 150);
}

TEST_F(WebHostTest, EventsLeaveNothingOfThemselvesInTheProgram) {
  // Lines a second for hours: whatever an event keeps here (its payload, its arguments) grows the
  // program all stream. 300 events of 64 KB would keep 19 MB.
  serve_test_commands();
  ASSERT_TRUE(host_->create(
      {"main", "Probe", "testpage/index.html?scenario=pointer", 640, 480, 0, 0, true, true, ""}));
  ASSERT_TRUE(pump_until([&] { return reports_.has("ready"); }));
  const std::string payload = "{\"text\":\"" + std::string(64 * 1024, 'x') + "\"}";
  host_->emit("main", "noise", payload);
  host_->emit("main", "tell", R"({"round":1})");
  ASSERT_TRUE(pump_until([&] { return reports_.has("moves-1"); }));
  pump_for(std::chrono::milliseconds(200));
  const std::size_t before = allocated_bytes();
  for (int i = 0; i < 300; ++i) host_->emit("main", "noise", payload);
  host_->emit("main", "tell", R"({"round":2})");
  ASSERT_TRUE(pump_until([&] { return reports_.has("moves-2"); }));
  pump_for(std::chrono::milliseconds(200));
  const std::size_t after = allocated_bytes();
  EXPECT_LT(after, before + 6 * 1024 * 1024) << "300 events kept " << (after - before) << " bytes";
}

}  // namespace
}  // namespace zt::platform::linux_shell
