// One language's catalogue and the pure steps of translation: the source-format flattening, the
// plural rules and the placeholder substitution. No locks and no process state here; the store in
// i18n.hpp is built on these.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/json/value.hpp"
#include "core/result.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::i18n {

// The CLDR plural category names a catalogue may use; a plural entry always holds `other`.
enum class PluralForm : std::uint8_t { zero, one, two, few, many, other };
inline constexpr std::array<std::string_view, 6> kPluralFormNames = {"zero", "one",  "two",
                                                                     "few",  "many", "other"};

[[nodiscard]] std::optional<PluralForm> plural_form_from_name(std::string_view name);
[[nodiscard]] std::string_view plural_form_name(PluralForm form);

struct PluralEntry {
  std::array<std::optional<std::string>, 6> forms;

  // The template of `form`, or the template of `other` when the entry lacks it.
  [[nodiscard]] const std::string& pick(PluralForm form) const;
  friend bool operator==(const PluralEntry&, const PluralEntry&) = default;
};

// A text entry (the template) or a plural entry.
using CatalogueEntry = std::variant<std::string, PluralEntry>;

// Keys are exact byte strings; std::less<> lets look-ups take a string_view.
using Catalogue = std::map<std::string, CatalogueEntry, std::less<>>;

// Adds every entry of `value` to `target` under dotted keys below `prefix` (empty at the top).
// Fails with "<key>: only strings and objects are allowed" at the first number, boolean, null or
// array, and with ": only strings and objects are allowed" when the top level is not an object.
[[nodiscard]] LoadStatus i18n_flatten(std::string_view prefix, const json::Value& value, Catalogue& target);

// The number a "count" argument's text counts as: a whole finite decimal number, as its absolute
// value (saturating at the largest u64); nothing for any other text.
[[nodiscard]] std::optional<std::uint64_t> plural_count(std::string_view text);

// The plural form of `n` in `lang`; without a counting number, always `other`.
[[nodiscard]] PluralForm plural_form(Lang lang, std::optional<std::uint64_t> n);

// Replaces each "{name}" whose name an argument carries by that argument's text; everything else of
// the template, unknown placeholders and an unclosed "{" included, is copied unchanged.
[[nodiscard]] std::string i18n_substitute(std::string_view tmpl, const std::vector<MessageArg>& args);

}  // namespace zt::i18n
