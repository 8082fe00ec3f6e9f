// The details that libcurl and the system give for a failure are English. The feed shows them in
// the streamer's language: the common kinds of failure get a text of the catalogue, and the raw
// detail follows in brackets for whoever has to look it up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zt::i18n {

// The catalogue key of the kind of failure a detail names ("system.not_resolved",
// "system.refused", "system.timed_out", "system.unreachable", "system.cut", "system.tls",
// "system.in_use", "system.denied"), or none.
[[nodiscard]] std::optional<std::string_view> system_detail_key(std::string_view detail);

// "<kind in the current language> (<detail>)" when the kind is known; a bare catalogue key (a
// failure without words of its own) as its text; the detail as it is otherwise (an empty one too).
[[nodiscard]] std::string system_detail(std::string_view detail);

}  // namespace zt::i18n
