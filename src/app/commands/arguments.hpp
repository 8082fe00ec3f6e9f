// The arguments of one command call, taken from its payload by name and kind.
//
// Every failure is the call's whole answer: "invalid args `<name>` for command `<command>`: <reason>",
// the reason being a missing key, a bytes payload, or the JSON reader's message for a value of the
// wrong kind. Values are never converted: a string is no number, 5.0 is no unsigned integer. Keys
// that no argument reads are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "platform/shell/commands.hpp"

namespace zt::app::commands {

// The reason given for a payload whose text is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "the payload is not valid UTF-8";

template <class T>
using Taken = std::expected<T, std::string>;

class Arguments {
 public:
  // Parses a JSON payload once (a key given twice keeps its last value); a raw body is kept as it is.
  Arguments(std::string_view command, const platform::shell::Call& call);

  [[nodiscard]] Taken<std::string> text(std::string_view name) const;
  [[nodiscard]] Taken<double> number(std::string_view name) const;
  [[nodiscard]] Taken<bool> yes_no(std::string_view name) const;
  [[nodiscard]] Taken<std::uint64_t> unsigned_integer(std::string_view name) const;
  [[nodiscard]] Taken<std::vector<std::uint32_t>> id_list(std::string_view name) const;
  [[nodiscard]] Taken<json::Value> value(std::string_view name) const;

  // Optional arguments: a missing key, null, or a payload that is no object leave them absent.
  [[nodiscard]] Taken<std::optional<std::string>> optional_text(std::string_view name) const;
  [[nodiscard]] Taken<std::optional<double>> optional_number(std::string_view name) const;
  [[nodiscard]] Taken<std::optional<bool>> optional_yes_no(std::string_view name) const;
  [[nodiscard]] Taken<std::optional<std::uint64_t>> optional_unsigned_integer(std::string_view name) const;

  [[nodiscard]] std::string_view command() const { return command_; }

 private:
  // The value under `name`, or the failure of a required argument that has none.
  [[nodiscard]] Taken<const json::Value*> required(std::string_view name) const;
  // The value under `name`; nullptr when the optional argument is absent.
  [[nodiscard]] Taken<const json::Value*> optional(std::string_view name) const;
  [[nodiscard]] std::string failure(std::string_view name, std::string_view reason) const;

  std::string command_;
  bool is_raw_ = false;
  std::optional<json::Value> payload_;  // empty when the text did not parse
  std::string parse_error_;
};

}  // namespace zt::app::commands
