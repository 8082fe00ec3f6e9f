/*
 * Holds the state of the shell in plain containers, which the code under test changes through the
 * interface methods and the test changes or reads through the scripting ones. Callbacks handed in
 * are stored and later run on the thread of the test call that triggers them. Scripted failures
 * and refusals are used up by the call they hit, while a scripted claim outcome stays. Misuse by
 * the test is reported with ADD_FAILURE, which does not stop the function, so each such path still
 * has to return something usable.
 */
#include "platform/fake/shell/fake_shell.hpp"

#include <gtest/gtest.h>

namespace zt::platform::fake_shell {
namespace {

std::unexpected<Fail> no_window(std::string_view label) {
  return fail("shell.no_window", {{"label", label}});
}

}  // namespace

// ---- FakeShellUi

void FakeShellUi::post(shell::Task task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakeShellUi::post_after(std::chrono::milliseconds delay, shell::Task task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(now_ + delay, std::move(task));
}

std::optional<shell::Task> FakeShellUi::take_posted() {
  std::lock_guard lock(mutex_);
  if (posted_.empty()) return std::nullopt;
  auto task = std::move(posted_.front());
  posted_.pop_front();
  return task;
}

void FakeShellUi::quit(int exit_code) {
  // The first exit code wins; later calls to quit() change nothing.
  if (!exit_code_) exit_code_ = exit_code;
}

int FakeShellUi::run_posted() {
  int ran = 0;
  // take_posted() has released the mutex by the time the task runs, so the task can post more work
  // without deadlocking, and this loop picks that up too.
  while (auto task = take_posted()) {
    (*task)();
    ++ran;
  }
  return ran;
}

int FakeShellUi::advance(std::chrono::milliseconds span) {
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(mutex_);
    until = now_ + span;
  }
  // Work already posted runs before the time moves, so a timer it starts counts from the old now_
  // and can still fall due within this span.
  int ran = run_posted();
  while (true) {
    shell::Task task;
    {
      std::lock_guard lock(mutex_);
      if (timers_.empty() || timers_.begin()->first > until) break;
      auto node = timers_.extract(timers_.begin());
      // The time is set to the timer's own due time before its task runs. In advance(100) from 0,
      // a timer due at 50 that calls post_after(10) gets a new one due at 60, which runs in the
      // same call.
      now_ = node.key();
      task = std::move(node.mapped());
    }
    task();
    ++ran;
    ran += run_posted();
  }
  std::lock_guard lock(mutex_);
  now_ = until;
  return ran;
}

// ---- FakeWebWindows

FakeWebWindows::Window& FakeWebWindows::window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    ADD_FAILURE() << "no fake window " << label;
    // The caller needs a valid reference even after the failure, so this one is static and
    // outlives the call.
    static Window nothing;
    return nothing;
  }
  return it->second;
}

Status FakeWebWindows::create(const shell::WindowSpec& spec) {
  // A scripted failure comes before the duplicate check and leaves neither a window nor an entry
  // in created_.
  if (next_create_failure_) {
    auto failure = std::move(*next_create_failure_);
    next_create_failure_.reset();
    return std::unexpected(std::move(failure));
  }
  if (exists(spec.label)) return fail("shell.window_exists", {{"label", spec.label}});
  Window w;
  w.spec = spec;
  w.visible = spec.visible;
  windows_[spec.label] = std::move(w);
  created_.push_back(spec.label);
  return ok();
}

// Defines a method that looks up the label, answers shell.no_window when it is missing, and
// otherwise runs the body with the window as w.
#define ZT_FAKE_WINDOW_OP(name, body)                   \
  Status FakeWebWindows::name(std::string_view label) { \
    auto it = windows_.find(label);                     \
    if (it == windows_.end()) return no_window(label);  \
    auto& w = it->second;                               \
    body;                                               \
    return ok();                                        \
  }
ZT_FAKE_WINDOW_OP(show, w.visible = true)
ZT_FAKE_WINDOW_OP(hide, w.visible = false)
ZT_FAKE_WINDOW_OP(unminimize, w.minimized = false)
ZT_FAKE_WINDOW_OP(focus, w.focused = true)
ZT_FAKE_WINDOW_OP(maximize, w.maximized = true)
#undef ZT_FAKE_WINDOW_OP

Status FakeWebWindows::destroy(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  // The window is gone before the handler hears of it, so exists() is already false there and the
  // handler may create the same label again.
  windows_.erase(it);
  if (handler_) handler_(label, shell::WindowEvent::destroyed);
  return ok();
}

Result<shell::Geometry> FakeWebWindows::geometry(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  if (!it->second.geometry) {
    ADD_FAILURE() << "geometry of " << label << " read but never scripted";
    return fail("shell.no_geometry", {{"label", label}});
  }
  auto g = *it->second.geometry;
  // The live flag overrides the stored one, so a maximize() after the geometry was scripted shows
  // up in the result.
  g.maximized = it->second.maximized;
  return g;
}

Status FakeWebWindows::set_geometry(std::string_view label, const shell::Geometry& g) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  it->second.geometry = g;
  // This only ever sets the flag: a geometry with maximized false leaves a maximized window
  // maximized, and geometry() goes on reporting it so.
  if (g.maximized) it->second.maximized = true;
  return ok();
}

void FakeWebWindows::flush_page(std::string_view label, std::chrono::milliseconds, shell::Task then) {
  // The time limit is ignored and the label is not checked; the task waits here until
  // complete_flush().
  flushes_.emplace_back(std::string(label), std::move(then));
}

void FakeWebWindows::complete_flush() {
  if (flushes_.empty()) {
    ADD_FAILURE() << "no flush is pending";
    return;
  }
  auto then = std::move(flushes_.front().second);
  // The entry is removed before its task runs, so a task that starts another flush queues it
  // behind the remaining ones.
  flushes_.pop_front();
  then();
}

void FakeWebWindows::listen(std::string_view event, shell::PageEventHandler handler) {
  listeners_.emplace(std::string(event), std::move(handler));
}

void FakeWebWindows::page_emit(std::string_view label, std::string_view event,
                               const std::string& payload_json) {
  auto [from, to] = listeners_.equal_range(event);
  for (auto it = from; it != to; ++it) it->second(label, payload_json);
}

void FakeWebWindows::emit(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(emitted_mutex_);
  emitted_.push_back({std::string(label), std::string(event), std::move(payload_json)});
}

void FakeWebWindows::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard lock(emitted_mutex_);
  emitted_.push_back({"*", std::string(event), std::move(payload_json)});
}

void FakeWebWindows::request_close(std::string_view label) {
  if (!exists(label)) {
    ADD_FAILURE() << "close of a window that does not exist: " << label;
    return;
  }
  // With a handler set, the window stays open until someone calls destroy(); without one, the
  // close goes straight through.
  if (handler_) {
    handler_(label, shell::WindowEvent::close_requested);
  } else {
    (void)destroy(label);
  }
}

std::optional<shell::Answer> FakeWebWindows::call(shell::Call call) {
  std::optional<shell::Answer> answer;
  shell::Reply reply(call.command, [&answer](shell::Answer a) { answer = std::move(a); });
  bool handled = dispatcher_ && dispatcher_(call, reply);
  // With no dispatcher set, handled is false and the caller gets the command-not-found answer. A
  // reply that was already answered is left alone.
  if (!handled && !reply.answered()) reply.fail(shell::command_not_found_text(call.command));
  return answer;  // nullopt while an asynchronous command still holds its reply
}

// ---- FakeTray

Status FakeTray::show(const shell::TraySpec& spec, std::function<void()> on_activate,
                      std::function<void(std::string_view id)> on_item) {
  // A scripted failure returns before any assignment, so the tray keeps the entries and callbacks
  // of an earlier show().
  if (next_failure_) {
    auto failure = std::move(*next_failure_);
    next_failure_.reset();
    return std::unexpected(std::move(failure));
  }
  shown_ = true;
  spec_ = spec;
  on_activate_ = std::move(on_activate);
  on_item_ = std::move(on_item);
  return ok();
}

shell::TrayItem& FakeTray::find(std::string_view id) {
  for (auto& item : spec_.items) {
    // Separators are skipped even when their id matches.
    if (item.id == id && item.kind != shell::TrayItemKind::separator) return item;
  }
  ADD_FAILURE() << "no tray entry " << id;
  static shell::TrayItem nothing;
  return nothing;
}

const shell::TrayItem& FakeTray::item(std::string_view id) const {
  return const_cast<FakeTray*>(this)->find(id);
}

void FakeTray::set_label(std::string_view id, std::string label) {
  // Before a successful show() the change is dropped without a test failure; afterwards an unknown
  // id is one.
  if (shown_) find(id).label = std::move(label);
}

void FakeTray::set_checked(std::string_view id, bool checked) {
  if (shown_) find(id).checked = checked;
}

void FakeTray::activate() const {
  if (!on_activate_)
    ADD_FAILURE() << "tray activated before it was shown";
  else
    on_activate_();
}

// The lookup serves only to report an unknown id; the callback still runs with that id.
void FakeTray::choose(std::string_view id) const {
  (void)item(id);
  if (!on_item_)
    ADD_FAILURE() << "tray entry chosen before the tray was shown";
  else
    on_item_(id);
}

// ---- FakeHotkeys

Status FakeHotkeys::add(std::string_view text, std::function<void(shell::KeyState)> handler) {
  auto combo = ZT_TRY(shell::parse_hotkey(text));
  std::string keys(text);
  for (auto it = refused_.begin(); it != refused_.end(); ++it) {
    // Parsed combinations are compared, not texts, so spelling does not matter. Each refuse()
    // blocks one add: refusing a combination twice makes the next two adds of it fail.
    if (*it == combo) {
      refused_.erase(it);
      return fail("hotkey.taken", {{"keys", keys}});
    }
  }
  for (const auto& e : entries_) {
    if (e.combo == combo) return fail("hotkey.registered_twice", {{"keys", keys}});
  }
  entries_.push_back({keys, combo, std::move(handler)});
  return ok();
}

void FakeHotkeys::remove_all() {
  entries_.clear();
  ++remove_all_calls_;
}

void FakeHotkeys::refuse(std::string_view text) {
  auto combo = shell::parse_hotkey(text);
  if (!combo) {
    ADD_FAILURE() << "refuse() of an unreadable hotkey " << text;
    return;
  }
  refused_.push_back(*combo);
}

void FakeHotkeys::press(std::string_view text, shell::KeyState state) {
  auto combo = shell::parse_hotkey(text);
  for (const auto& e : entries_) {
    if (combo && e.combo == *combo) {
      // The handler is copied because it may call remove_all() or add(), which could destroy or
      // move the entry while it runs.
      auto handler = e.handler;
      handler(state);
      return;
    }
  }
  ADD_FAILURE() << "pressed " << text << " but no such hotkey is registered";
}

std::vector<std::string> FakeHotkeys::registered() const {
  std::vector<std::string> texts;
  for (const auto& e : entries_) texts.push_back(e.text);
  return texts;
}

// ---- FakeFileDialog

void FakeFileDialog::open_file(const shell::OpenFileRequest& request,
                               std::function<void(std::optional<std::string>)> done) {
  requests_.push_back(request);
  if (answers_.empty()) {
    ADD_FAILURE() << "file dialog \"" << request.title << "\" opened but no answer scripted";
    // The code under test still gets its callback, as if the user had cancelled, so it does not
    // wait forever.
    done(std::nullopt);
    return;
  }
  auto answer = std::move(answers_.front());
  // The answer is taken off the queue before done runs, so a dialog opened from inside done gets
  // the next one.
  answers_.pop_front();
  done(std::move(answer));
}

// ---- FakeSingleInstance

Result<shell::Claim> FakeSingleInstance::claim(const shell::Handover&,
                                               std::function<void(shell::Handover)> on_handover) {
  // The callback is kept whatever the outcome, so start_again() works even after a claim scripted
  // to fail.
  on_handover_ = std::move(on_handover);
  if (!outcome_) {
    ADD_FAILURE() << "single instance claimed but no outcome scripted";
    return shell::Claim::primary;
  }
  return *outcome_;
}

void FakeSingleInstance::start_again(shell::Handover handover) const {
  if (!on_handover_)
    ADD_FAILURE() << "a second start before the instance was claimed";
  else
    on_handover_(std::move(handover));
}

}  // namespace zt::platform::fake_shell
