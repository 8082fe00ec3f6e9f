// A private PulseAudio daemon for one test: its own runtime folder and socket, with null sinks
// described as the test asks. Making one points HOME, XDG_RUNTIME_DIR and PULSE_SERVER at it (and
// puts them back when it goes), so the sound system the test talks to is this one alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/temp_dir.hpp"

namespace zt::fakes {

class PrivatePulse {
 public:
  // `sinks`: the descriptions of the null sinks, in order.
  explicit PrivatePulse(const std::vector<std::string>& sinks);
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;
  ~PrivatePulse();

  // Waits (up to 10 s) until the daemon answers.
  [[nodiscard]] bool ready() const;

 private:
  platform::fake::TempDir dir_;
  pid_t pid_ = -1;
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace zt::fakes
