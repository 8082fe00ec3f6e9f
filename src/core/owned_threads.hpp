// The owner of short threads that are started one per event (a download, a sign-in, a check): each
// thread it starts is joined by it, so nothing it runs outlives what the owner's owner destroys next.
//
// A body gets a stop token that is raised by stop() and by the end's stop given at construction;
// its waits end on it. Starting refuses once either is raised, and refuses (logged) when the system
// has no thread to give. Finished threads are joined at the next start, so the list stays as long as
// the work that runs.
//
// Thread rules: every member may be called from any thread except one of the owner's own threads
// (stop() and the destructor join them).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace zt {

// One line about a thread that could not start (the system's reason in it).
using ThreadLog = std::function<void(const std::string& line)>;

class OwnedThreads {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  // An empty `log` writes to the error output.
  explicit OwnedThreads(ThreadLog log = {}, std::stop_token end = {});
  // stop() and join().
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  struct Started {
    std::string why;  // when refused: the system's reason; empty after the stop or the end
    bool ok = false;
    explicit operator bool() const { return ok; }
  };
  // Runs `body` on a thread named `name` (the system keeps 15 bytes). False when refused: after the
  // stop or the end, or when no thread could be made (logged); the body is then not run.
  Started start(std::string name, Body body);

  // Refuses every later start and raises the bodies' stop. Idempotent.
  void stop();
  // stop(), then waits at most `limit` for the bodies to return; joins those that did. True when no
  // thread is left.
  bool join_for(std::chrono::milliseconds limit);
  // stop(), then joins every thread, however long that takes.
  void join();

  // Threads started and not yet joined (running, or finished since the last start).
  [[nodiscard]] std::size_t kept() const;
  // Bodies that have not returned yet.
  [[nodiscard]] std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    bool finished = false;
  };
  void reap_locked();

  ThreadLog log_;
  std::stop_source stop_;
  // Passes the end's stop on to the bodies' one.
  std::optional<std::stop_callback<std::function<void()>>> end_link_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool stopping_ = false;
  std::size_t running_ = 0;
  std::list<Entry> entries_;
};

}  // namespace zt
