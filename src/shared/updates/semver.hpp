// Semantic versions (semver.org 2.0.0) and their order: major, minor and patch as numbers, then a
// pre-release below the release itself, its dot-separated identifiers compared numerically when
// both are numbers, else as ASCII text, a numeric one below a text one, and a shorter list below a
// longer one it begins. Build metadata takes no part in the order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

// Nothing when the text is not a semantic version (a leading "v" is not accepted).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as a is below, equal to or above b.
[[nodiscard]] int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zt::updates
