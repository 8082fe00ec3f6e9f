/*
 * Turns the arguments of a save_config call into a Config or into a failure text. The text entry
 * point parses with repeated keys refused, then passes the tree to the value entry point, which
 * looks up the argument and hands it to the borrowed reader. Parse errors, a missing key and
 * reader errors go through the same helper, so they share one prefix. The bytes payload failure is
 * built the same way, without reading anything.
 */
#include "codec/read/save_config_arg.hpp"

#include "codec/json/parse.hpp"
#include "codec/read/readers.hpp"

namespace zt::read {
namespace {

constexpr std::string_view command = "save_config";
constexpr std::string_view argument = "config";

std::string config_failure(std::string_view reason) {
  return invalid_args_text(argument, command, reason);
}

}  // namespace

std::string invalid_args_text(std::string_view arg, std::string_view cmd, std::string_view reason) {
  std::string text = "invalid args `";
  text += arg;
  text += "` for command `";
  text += cmd;
  text += "`: ";
  text += reason;
  return text;
}

std::expected<records::Config, std::string> save_config_arg_config(const json::Value& arguments) {
  const json::Value* config = arguments.find(argument);
  if (config == nullptr) {
    std::string reason = "command ";
    reason += command;
    reason += " missing required key ";
    reason += argument;
    return std::unexpected(config_failure(reason));
  }
  auto read = read_config_value_ref(*config);
  if (!read) return std::unexpected(config_failure(read.error().to_string()));
  // Moves the record out of the local result, which is about to be destroyed, so its strings and
  // lists need not be copied.
  return std::move(*read);
}

std::expected<records::Config, std::string> save_config_arg_config_text(std::string_view arguments) {
  auto parsed = json::parse_json(arguments, json::DuplicateKeys::refuse);
  if (!parsed) return std::unexpected(config_failure(parsed.error().to_string()));
  return save_config_arg_config(*parsed);
}

std::string save_config_bytes_payload_failure() {
  std::string reason = "command ";
  reason += command;
  reason += " expected a value for key ";
  reason += argument;
  reason += " but the IPC call used a bytes payload";
  return config_failure(reason);
}

}  // namespace zt::read
