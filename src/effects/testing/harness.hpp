// An engine on fake PC facilities, with everything it reports recorded, for the engine's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/engine.hpp"
#include "platform/fake/pc/fake_pc.hpp"

namespace zt::effects::testing {

struct LogLine {
  std::string kind;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

struct DimCall {
  std::uint8_t level;
  std::string color;
  std::uint32_t fade_ms;
  std::chrono::milliseconds at;
  friend bool operator==(const DimCall&, const DimCall&) = default;
};

// Registers the English texts of the engine's messages, so that tests read what the streamer reads.
void load_english_messages();

class Harness {
 public:
  explicit Harness(platform::fake::TestClock::Mode mode = platform::fake::TestClock::Mode::stepping);
  ~Harness();

  platform::fake::TestClock clock;
  platform::fake::FakePc pc;
  std::unique_ptr<EffectsEngine> engine;

  // Settings a test starts from: no game to wait for, no gap between jobs.
  [[nodiscard]] static records::Config config();
  [[nodiscard]] static records::Rule rule(std::string name, std::vector<records::Step> steps);

  // Queues and waits (in real time, bounded) until the job is done; its `fired`.
  bool run(records::Rule rule, records::Config settings = config(), bool skip_wait = true);

  [[nodiscard]] std::vector<LogLine> logs() const;
  [[nodiscard]] std::vector<DimCall> dims() const;
  [[nodiscard]] std::vector<std::optional<records::Media>> media() const;
  // Real-time bounded wait for a condition that another thread makes true.
  bool eventually(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> logs_;
  std::vector<DimCall> dims_;
  std::vector<std::optional<records::Media>> media_;
};

// One job's completion, for a test waiting on it from another thread.
class Done {
 public:
  OnDone callback();
  // Real-time bounded; false when the limit passed first.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
  [[nodiscard]] int calls() const;
  [[nodiscard]] bool fired() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool fired = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zt::effects::testing
