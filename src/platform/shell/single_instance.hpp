// One running instance per user: a second start hands its arguments to the first and ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace zt::platform::shell {

// What a second start handed over (valid UTF-8: other bytes became U+FFFD).
struct Handover {
  std::vector<std::string> args;  // as the second start got them, program name first
  std::string working_folder;

  friend bool operator==(const Handover&, const Handover&) = default;
};

enum class Claim : std::uint8_t {
  primary,      // this process is the instance; later starts reach `on_handover`
  handed_over,  // another instance runs and has our arguments: end this process
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;

  // Once, at start. `on_handover` runs on the instance's own listener thread (post to the main
  // thread from there), once per later start, for as long as this object lives.
  // Fails with "instance.failed" {error} when neither claiming nor handing over works, and with
  // "instance.foreign" when the instance that answers belongs to another user.
  [[nodiscard]] virtual Result<Claim> claim(const Handover& ours,
                                            std::function<void(Handover)> on_handover) = 0;
};

}  // namespace zt::platform::shell
