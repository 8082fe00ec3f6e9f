#include "zav/i18n/catalogue.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

namespace zt::i18n {

std::optional<PluralForm> plural_form_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPluralFormNames.size(); ++i) {
    if (kPluralFormNames[i] == name) return static_cast<PluralForm>(i);
  }
  return std::nullopt;
}

std::string_view plural_form_name(PluralForm form) {
  return kPluralFormNames[static_cast<std::size_t>(form)];
}

const std::string& PluralEntry::pick(PluralForm form) const {
  const auto& chosen = forms[static_cast<std::size_t>(form)];
  if (chosen) return *chosen;
  return *forms[static_cast<std::size_t>(PluralForm::other)];
}

namespace {

// An object that reads as a plural entry: not empty, holding "other", only form names, only strings.
std::optional<PluralEntry> as_plural_entry(const json::Object& object) {
  if (object.empty() || !object.contains("other")) return std::nullopt;
  PluralEntry entry;
  for (const auto& [name, member] : object) {
    auto form = plural_form_from_name(name);
    if (!form || !member.is_string()) return std::nullopt;
    entry.forms[static_cast<std::size_t>(*form)] = member.as_string();
  }
  return entry;
}

std::string join_key(std::string_view prefix, std::string_view name) {
  std::string key;
  key.reserve(prefix.size() + 1 + name.size());
  key.append(prefix);
  if (!prefix.empty()) key += '.';
  key.append(name);
  return key;
}

}  // namespace

namespace {

LoadStatus flatten_into(std::string_view prefix, const json::Value& value, Catalogue& target) {
  if (value.is_string()) {
    target.insert_or_assign(std::string(prefix), CatalogueEntry(value.as_string()));
    return {};
  }
  if (value.is_object()) {
    const auto& object = value.as_object();
    // The top level is always a level of nesting, never an entry of its own.
    if (!prefix.empty()) {
      if (auto plural = as_plural_entry(object)) {
        target.insert_or_assign(std::string(prefix), CatalogueEntry(std::move(*plural)));
        return {};
      }
    }
    for (const auto& [name, member] : object) {
      auto status = flatten_into(join_key(prefix, name), member, target);
      if (!status) return status;
    }
    return {};
  }
  return std::unexpected(std::string(prefix) + ": only strings and objects are allowed");
}

}  // namespace

LoadStatus i18n_flatten(std::string_view prefix, const json::Value& value, Catalogue& target) {
  // A catalogue is an object: a text at the top would be an entry without a key.
  if (prefix.empty() && !value.is_object())
    return std::unexpected(std::string(": only strings and objects are allowed"));
  return flatten_into(prefix, value, target);
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ascii_nocase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The decimal grammar a count is read with: an optional sign, then "inf", "infinity", "nan" (any
// case) or digits with an optional fraction and exponent ("1.", ".5", "2e3"). No blanks, no hex.
bool is_decimal_text(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::string_view rest = text.substr(i);
  if (equals_ascii_nocase(rest, "inf") || equals_ascii_nocase(rest, "infinity") ||
      equals_ascii_nocase(rest, "nan")) {
    return true;
  }
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

// strtod in the "C" locale whatever the process locale is (the toolkit sets it from the
// environment, and a Russian LC_NUMERIC would read "1.5" as 1).
double read_decimal(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<std::uint64_t> plural_count(std::string_view text) {
  if (!is_decimal_text(text)) return std::nullopt;
  // Overflow reads as infinity (not counting), underflow as zero (counting, as 0).
  const double x = read_decimal(std::string(text));
  if (!std::isfinite(x) || x - std::trunc(x) != 0.0) return std::nullopt;
  const double magnitude = std::fabs(x);
  // 2^64 is the first double beyond the u64 range.
  if (magnitude >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(magnitude);
}

PluralForm plural_form(Lang lang, std::optional<std::uint64_t> count) {
  if (!count) return PluralForm::other;
  const std::uint64_t n = *count;
  if (lang == Lang::en) return n == 1 ? PluralForm::one : PluralForm::other;
  const std::uint64_t mod10 = n % 10;
  const std::uint64_t mod100 = n % 100;
  if (mod10 == 1 && mod100 != 11) return PluralForm::one;
  if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) return PluralForm::few;
  return PluralForm::many;
}

std::string i18n_substitute(std::string_view tmpl, const std::vector<MessageArg>& args) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t open = tmpl.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, open - pos));
    const std::size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(tmpl.substr(open));
      break;
    }
    // The name may itself hold a '{': "{a{b}" names "a{b".
    const std::string_view name = tmpl.substr(open + 1, close - open - 1);
    const MessageArg* found = nullptr;
    for (const auto& arg : args) {
      if (arg.name == name) {
        found = &arg;
        break;
      }
    }
    if (found) {
      out.append(found->value);
    } else {
      out.append(tmpl.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
  return out;
}

}  // namespace zt::i18n
