// Message catalogues and translation: one process-wide store of the three languages' catalogues and
// the current language. Filled once at start from the built-in catalogues, then only read (except
// the current language). Thread-safe: translation takes a shared lock, registration an exclusive one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zt::i18n {

enum class Lang : std::uint8_t { ru = 0, uk = 1, en = 2 };

// "ru", "uk" or "en".
[[nodiscard]] std::string_view lang_code(Lang lang);

[[nodiscard]] Lang i18n_current_lang();
void i18n_set_lang(Lang lang);

// The rendered message in `lang` (with its fallback chain); the key itself when no catalogue of the
// chain has it. Never fails.
[[nodiscard]] std::string i18n_translate(Lang lang, std::string_view key, const std::vector<MessageArg>& args = {});

// Shorthand for i18n_translate(i18n_current_lang(), ...), and for a failure's key and arguments.
[[nodiscard]] std::string tr(std::string_view key, const std::vector<MessageArg>& args = {});
[[nodiscard]] std::string tr(const Fail& failure);

}  // namespace zt::i18n
