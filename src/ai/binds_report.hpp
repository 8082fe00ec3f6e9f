// What the key-bind reader found in a game's files: the reply of `read_binds`.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zt::ai {

// A key in the program's key names with the modifiers held with it.
struct KeyCombo {
  std::string code{};
  std::vector<std::string> mods{};
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

struct BindsReport {
  bool found = false;
  std::string path{};                                    // the file read
  std::string note{};                                    // a translated note for the user, possibly empty
  std::map<std::string, KeyCombo, std::less<>> binds{};  // in-game command to its key
  friend bool operator==(const BindsReport&, const BindsReport&) = default;
};

}  // namespace zt::ai
