/*
 * Joins accepted names in backquotes for error messages, wording the list by their count; a count
 * of zero gives an empty text.
 */
#include "codec/records/describe.hpp"

namespace zt::records {

std::string variant_list_text(const std::string_view* names, std::size_t count) {
  std::string s;
  auto quoted = [&](std::string_view n) {
    s += '`';
    s += n;
    s += '`';
  };
  if (count == 2) {
    quoted(names[0]);
    s += " or ";
    quoted(names[1]);
    return s;
  }
  if (count > 2) s += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += ", ";
    quoted(names[i]);
  }
  return s;
}

}  // namespace zt::records
