// Message catalogues and translation: one process-wide store of the three languages' catalogues and
// the current language. Filled once at start from the built-in catalogues, then only read (except
// the current language). Thread-safe: translation takes a shared lock, registration an exclusive one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "core/result.hpp"

namespace zt::i18n {

enum class Lang : std::uint8_t { ru = 0, uk = 1, en = 2 };

// "ru", "uk" or "en".
[[nodiscard]] std::string_view lang_code(Lang lang);

// The languages searched for a key, in order: ru then en, uk then en (never ru), en alone.
[[nodiscard]] std::span<const Lang> fallback_chain(Lang lang);

// Reads a language tag as the settings file, the language command and the pages write it: blanks
// (Unicode White_Space) trimmed, cut at the first '-' or '_', ASCII case ignored. " en-US " is en,
// "uk_UA" is uk; "ua", "rus" and "" are none.
[[nodiscard]] std::optional<Lang> lang_from_tag(std::string_view tag);

// Errors of catalogue loading are plain texts: they end the start-up, before any message could be
// translated.
using LoadStatus = std::expected<void, std::string>;

// Parses one language's catalogue (UTF-8 JSON, nested objects giving dotted keys) and merges it into
// that language's catalogue, a later registration replacing equal keys. On failure nothing reaches
// the store and the text is "<code>: <parser or format message>". Takes the lock exclusively.
[[nodiscard]] LoadStatus i18n_add_catalogue(Lang lang, std::string_view json_text);

[[nodiscard]] Lang i18n_current_lang();
void i18n_set_lang(Lang lang);

// The rendered message in `lang` (with its fallback chain); the key itself when no catalogue of the
// chain has it. Never fails.
[[nodiscard]] std::string i18n_translate(Lang lang, std::string_view key,
                                         const std::vector<MessageArg>& args = {});

// Shorthand for i18n_translate(i18n_current_lang(), ...), and for a failure's key and arguments.
[[nodiscard]] std::string tr(std::string_view key, const std::vector<MessageArg>& args = {});
[[nodiscard]] std::string tr(const Fail& failure);

// A failure's text for a line that already names the service it came from ("Twitch rewards didn't
// update: ..."): the catalogue's "<key>_within" form when it has one, which leaves the service's name
// out, else tr(failure). So no line says "Twitch" twice.
[[nodiscard]] std::string tr_within(const Fail& failure);

// Every key beginning with `prefix` (byte-wise), with its entry in the current language's chain (the
// current language winning over its fallback): a text as a JSON string, a plural entry as an object
// {form: template}. Templates come back unrendered, keys in full.
[[nodiscard]] json::Value i18n_prefixed_entries(std::string_view prefix);

// Tests only: back to the state before start (no catalogues, language en).
void i18n_reset_for_tests();

}  // namespace zt::i18n
