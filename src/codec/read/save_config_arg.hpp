// The `config` argument of the save_config command: the whole settings record as the settings page
// sends it back, read with the borrowed `Config` reader, and the failure texts the call answers with.
//
// Every failure reads "invalid args `config` for command `save_config`: " and a reason: the reader's
// message, or the dispatcher's texts for a missing key and for a bytes payload. The reader's
// messages name no key path: a bad `volume` inside `music` is reported with the music reader's
// message alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"

namespace zt::read {

// "invalid args `<argument>` for command `<command>`: <reason>".
[[nodiscard]] std::string invalid_args_text(std::string_view argument, std::string_view command,
                                            std::string_view reason);

// From the call's parsed arguments (an object holding `config`). A payload that is not an object, or
// one without `config`, fails with the missing-key reason. The caller's tree is left unchanged.
[[nodiscard]] std::expected<records::Config, std::string> save_config_arg_config(
    const json::Value& arguments);

// From the arguments' JSON text. A key given twice anywhere in it refuses the call: the page never
// sends one, and a value tree would silently keep only the last of the two.
[[nodiscard]] std::expected<records::Config, std::string> save_config_arg_config_text(
    std::string_view arguments);

// The failure of a call whose payload is raw bytes instead of JSON.
[[nodiscard]] std::string save_config_bytes_payload_failure();

}  // namespace zt::read
