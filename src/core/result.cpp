/*
 * Gives arguments made from a double their text and looks arguments up by name.
 */
#include "core/result.hpp"

#include "core/number_text.hpp"

namespace zt {

MessageArg::MessageArg(std::string arg_name, double number)
    : name(std::move(arg_name)), value(shortest_double_text(number)) {}

// The first match wins; the view points into this Fail's own strings.
std::string_view Fail::arg(std::string_view arg_name) const {
  for (const auto& a : args) {
    if (a.name == arg_name) return a.value;
  }
  return {};
}

}  // namespace zt
