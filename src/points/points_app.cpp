#include "points/points_app.hpp"

#include <pthread.h>

#include <system_error>

#include "core/late_threads.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {

PointsApp::PointsApp(PointsServices points_services)
    : services(std::move(points_services)), stop_signal_(services.clock) {
  if (services.eventsub.stop.stop_possible()) {
    // The loops' rests end; a live EventSub session reads on through the end's time for Twitch
    // (see reading_through_end), so that what still arrives is settled.
    on_end_.emplace(services.eventsub.stop, std::function<void()>([this] { on_end_began(); }));
  }
}

void PointsApp::on_end_began() {
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return;
    ending_ = true;
    open = open_sessions_ > 0;
  }
  stop_signal_.notify_all();
  const std::optional<platform::MonotonicTime> deadline =
      services.end_deadline ? services.end_deadline() : std::nullopt;
  // A session still connecting would only subscribe anew: it is cut now, as nothing can reach it yet.
  if (!deadline || !open) {
    session_stop_.request_stop();
    return;
  }
  // The session's socket stays open until the end's time for Twitch is over: a redemption that
  // comes meanwhile is still heard, and refunded.
  const bool started = spawn("points-end", [this, until = *deadline] {
    {
      std::unique_lock lock(mutex_);
      stop_signal_.wait_until(lock, until, [this] { return stopping_; });
    }
    session_stop_.request_stop();
  });
  if (!started) session_stop_.request_stop();
}

PointsApp::~PointsApp() {
  on_end_.reset();
  stop();
  // What is still listed is the worker running this destructor (it let go of the last handle): it
  // cannot join itself. It ends right after this returns, touching nothing of the handle but its
  // own shared flag, and the process's owner of late threads joins it then.
  for (Worker& w : workers_) {
    if (w.thread.get_id() != std::this_thread::get_id()) continue;
    late_threads().adopt(std::move(w.thread),
                         [done = w.done] { return done->load(std::memory_order_acquire); });
  }
}

void PointsApp::reap_finished_locked() {
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load(std::memory_order_acquire)) return false;
    w.thread.join();
    return true;
  });
}

bool PointsApp::spawn(const char* name, std::function<void()> body, Work work) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  reap_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  const bool owed = work == Work::settling;
  try {
    std::thread thread([this, name, body = std::move(body), done, owed] {
      pthread_setname_np(pthread_self(), name);
      body();
      if (owed) {
        // Such a body holds no handle: this one is still there, joined by stop.
        {
          std::lock_guard settled(mutex_);
          --owed_;
        }
        stop_signal_.notify_all();
      }
      done->store(true, std::memory_order_release);
    });
    if (owed) ++owed_;
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error& error) {
    // Out of threads: this one task is refused, the program goes on.
    lock.unlock();
    if (services.log)
      services.log("error", i18n::tr("points.no_thread", {{"name", name}, {"error", error.what()}}));
    return false;
  }
  return true;
}

bool PointsApp::rest(platform::Duration duration) {
  std::unique_lock lock(mutex_);
  stop_signal_.wait_for(lock, duration, [this] { return stopping_ || ending_; });
  return !stopping_ && !ending_;
}

bool PointsApp::rest_for_retry(platform::MonotonicTime until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (ending_) {
      lock.unlock();
      const std::optional<platform::MonotonicTime> deadline =
          services.end_deadline ? services.end_deadline() : std::nullopt;
      lock.lock();
      if (!deadline || until > *deadline) return false;
      // Bounded by the end's own deadline; a stop meanwhile waits for this update to be sent.
      stop_signal_.wait_until(lock, until, [] { return false; });
      return true;
    }
    if (!stop_signal_.wait_until(lock, until, [this] { return stopping_ || ending_; })) return true;
    if (!ending_) return false;  // stopped while the program runs on
  }
}

bool PointsApp::ending() const {
  std::lock_guard lock(mutex_);
  return ending_;
}

bool PointsApp::reading_through_end() const {
  if (!ending()) return true;
  const std::optional<platform::MonotonicTime> deadline =
      services.end_deadline ? services.end_deadline() : std::nullopt;
  return deadline && services.clock.now() < *deadline;
}

bool PointsApp::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void PointsApp::stop() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    workers = std::move(workers_);
    workers_.clear();
  }
  session_stop_.request_stop();
  services.intake.generation->bump();
  stop_signal_.notify_all();
  for (Worker& w : workers) {
    if (w.thread.get_id() == std::this_thread::get_id()) {
      // A worker that stops its own handle cannot join itself: it stays listed, and the next
      // stop() from outside (the destructor's at the latest) joins it.
      std::lock_guard lock(mutex_);
      workers_.push_back(std::move(w));
    } else {
      w.thread.join();
    }
  }
}

bool PointsApp::session_opened() {
  std::lock_guard lock(mutex_);
  if (ending_ || stopping_) return false;
  ++open_sessions_;
  return true;
}

void PointsApp::session_closed() {
  {
    std::lock_guard lock(mutex_);
    --open_sessions_;
  }
  stop_signal_.notify_all();
}

void PointsApp::settle_then_stop() {
  const std::optional<platform::MonotonicTime> deadline =
      ending() && services.end_deadline ? services.end_deadline() : std::nullopt;
  if (deadline) {
    std::unique_lock lock(mutex_);
    stop_signal_.wait_until(lock, *deadline,
                            [this] { return (owed_ == 0 && open_sessions_ == 0) || stopping_; });
  }
  stop();
}

void PointsApp::set_status_if_current(std::uint64_t started, std::string_view state,
                                      std::string_view detail) {
  std::lock_guard lock(status_mutex_);
  if (services.intake.generation->still_current(started) && services.set_points_status) {
    services.set_points_status(state, detail);
  }
}

std::uint64_t PointsApp::raise_generation() {
  std::lock_guard lock(status_mutex_);
  return services.intake.generation->bump();
}

void PointsApp::set_status(std::string_view state, std::string_view detail) {
  std::lock_guard lock(status_mutex_);
  if (services.set_points_status) services.set_points_status(state, detail);
}

}  // namespace zt::points
