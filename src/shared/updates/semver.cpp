/*
 * Parses version texts strictly and orders them by Semantic Versioning precedence. parse_semver
 * cuts the text from the back, first the build part, then the pre-release, then the three numbers,
 * and gives nothing at the first broken rule. compare_semver relies on the split pre-release
 * identifiers and ignores the build part, so 1.0.0+a and 1.0.0+b compare equal.
 */
#include "shared/updates/semver.hpp"

#include <charconv>

namespace zt::updates {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars reports a number too large for 64 bits, so it is refused, not wrapped.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool identifiers(std::string_view s, std::vector<std::string>& out, bool numeric_rule) {
  while (true) {
    auto dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Catches an empty text as well as a leading, doubled or trailing dot.
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') return false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The '+' must be looked for first: in "1.0.0+a-b" the dash belongs to the build part and starts
  // no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    std::vector<std::string> build;
    // Leading zeros are allowed here but not in a pre-release: "1.0.0+01" parses, "1.0.0-01" does
    // not.
    if (!identifiers(text.substr(plus + 1), build, false)) return std::nullopt;
    v.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    if (!identifiers(text.substr(dash + 1), v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release ranks above its own pre-releases: 1.0.0 against 1.0.0-rc.1 gives 1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = is_digits(a.pre[i]), bn = is_digits(b.pre[i]);
    if (an && bn) {
      auto x = number(a.pre[i]).value_or(0), y = number(b.pre[i]).value_or(0);
      if (x != y) return x < y ? -1 : 1;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters, whatever its value.
      return an ? -1 : 1;
    } else if (a.pre[i] != b.pre[i]) {
      return a.pre[i] < b.pre[i] ? -1 : 1;
    }
  }
  if (a.pre.size() == b.pre.size()) return 0;
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace zt::updates
