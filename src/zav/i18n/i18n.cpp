#include "zav/i18n/i18n.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "codec/json/parse.hpp"
#include "codec/records/default_texts.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/catalogue.hpp"

namespace zt::i18n {
namespace {

// The three catalogues and the current language, behind one reader-writer lock: translations from
// every thread share it, only registration and a language switch take it alone.
struct Store {
  std::shared_mutex lock;
  std::array<Catalogue, 3> catalogues;
  Lang current = Lang::en;
};

Store& store() {
  static Store instance;
  return instance;
}

std::size_t index_of(Lang lang) {
  return static_cast<std::size_t>(lang);
}

constexpr Lang kRuChain[] = {Lang::ru, Lang::en};
constexpr Lang kUkChain[] = {Lang::uk, Lang::en};
constexpr Lang kEnChain[] = {Lang::en};

json::Value entry_to_json(const CatalogueEntry& entry) {
  if (const auto* text = std::get_if<std::string>(&entry)) return json::Value(*text);
  json::Value forms = json::Value::object();
  const auto& plural = std::get<PluralEntry>(entry);
  for (std::size_t i = 0; i < plural.forms.size(); ++i) {
    if (plural.forms[i]) forms.set(kPluralFormNames[i], json::Value(*plural.forms[i]));
  }
  return forms;
}

std::string translate_default_text(std::string_view key) {
  return i18n_translate(i18n_current_lang(), key);
}

// The settings defaults translate their texts through this store wherever it is linked in.
[[maybe_unused]] const bool default_texts_installed =
    (records::set_default_text_source(&translate_default_text), true);

}  // namespace

std::string_view lang_code(Lang lang) {
  switch (lang) {
    case Lang::ru: return "ru";
    case Lang::uk: return "uk";
    case Lang::en: return "en";
  }
  return "en";
}

std::span<const Lang> fallback_chain(Lang lang) {
  switch (lang) {
    case Lang::ru: return kRuChain;
    case Lang::uk: return kUkChain;
    case Lang::en: return kEnChain;
  }
  return kEnChain;
}

std::optional<Lang> lang_from_tag(std::string_view tag) {
  std::string_view text = trim_unicode_white_space(tag);
  text = text.substr(0, text.find_first_of("-_"));
  if (text.size() != 2) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "ru") return Lang::ru;
  if (lower == "uk") return Lang::uk;
  if (lower == "en") return Lang::en;
  return std::nullopt;
}

Lang i18n_current_lang() {
  std::shared_lock guard(store().lock);
  return store().current;
}

void i18n_set_lang(Lang lang) {
  std::unique_lock guard(store().lock);
  store().current = lang;
}

LoadStatus i18n_add_catalogue(Lang lang, std::string_view json_text) {
  const std::string code(lang_code(lang));
  if (!is_valid_utf8(json_text)) return std::unexpected(code + ": the text is not valid UTF-8");
  auto parsed = json::parse_json(json_text);
  if (!parsed) return std::unexpected(code + ": " + parsed.error().to_string());
  // Flattened aside first, so that a bad catalogue leaves nothing half-merged in the store.
  Catalogue fresh;
  auto flattened = i18n_flatten("", *parsed, fresh);
  if (!flattened) return std::unexpected(code + ": " + flattened.error());
  std::unique_lock guard(store().lock);
  auto& target = store().catalogues[index_of(lang)];
  for (auto& [key, entry] : fresh) target.insert_or_assign(key, std::move(entry));
  return {};
}

std::string i18n_translate(Lang lang, std::string_view key, const std::vector<MessageArg>& args) {
  // MessageArg values are text already, so nothing of a caller's runs under the lock.
  std::optional<std::uint64_t> count;
  for (const auto& arg : args) {
    if (arg.name == "count") {
      count = plural_count(arg.value);
      break;
    }
  }
  std::shared_lock guard(store().lock);
  for (Lang candidate : fallback_chain(lang)) {
    const auto& catalogue = store().catalogues[index_of(candidate)];
    auto it = catalogue.find(key);
    if (it == catalogue.end()) continue;
    if (const auto* text = std::get_if<std::string>(&it->second)) return i18n_substitute(*text, args);
    // The rules of the language whose catalogue holds the entry: an English fallback of a
    // Ukrainian message counts the English way.
    const auto& plural = std::get<PluralEntry>(it->second);
    return i18n_substitute(plural.pick(plural_form(candidate, count)), args);
  }
  return std::string(key);
}

std::string tr(std::string_view key, const std::vector<MessageArg>& args) {
  return i18n_translate(i18n_current_lang(), key, args);
}

std::string tr(const Fail& failure) {
  return tr(failure.key, failure.args);
}

std::string tr_within(const Fail& failure) {
  const std::string within = failure.key + "_within";
  const Lang current = i18n_current_lang();
  {
    std::shared_lock guard(store().lock);
    const bool known = std::ranges::any_of(fallback_chain(current), [&](Lang lang) {
      return store().catalogues[index_of(lang)].contains(within);
    });
    if (!known) return tr(failure);
  }
  return tr(within, failure.args);
}

json::Value i18n_prefixed_entries(std::string_view prefix) {
  json::Value result = json::Value::object();
  std::shared_lock guard(store().lock);
  const auto chain = fallback_chain(store().current);
  // From the last fallback to the current language, so the nearer language overwrites.
  for (auto lang = chain.rbegin(); lang != chain.rend(); ++lang) {
    const auto& catalogue = store().catalogues[index_of(*lang)];
    for (auto it = catalogue.lower_bound(prefix); it != catalogue.end() && it->first.starts_with(prefix);
         ++it) {
      result.set(it->first, entry_to_json(it->second));
    }
  }
  return result;
}

void i18n_reset_for_tests() {
  std::unique_lock guard(store().lock);
  for (auto& catalogue : store().catalogues) catalogue.clear();
  store().current = Lang::en;
}

}  // namespace zt::i18n
