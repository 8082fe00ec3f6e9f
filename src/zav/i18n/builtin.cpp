#include "zav/i18n/builtin.hpp"

#include <cstdlib>

#include "embedded/kit_catalogue.hpp"

namespace zt::i18n {
namespace {

std::string_view embedded(std::string_view path) {
  const auto* file = embedded::find(embedded::kit_catalogue(), path);
  // The table is made by the build from a fixed file list; a missing language is a broken build.
  if (!file) std::abort();
  return file->bytes;
}

LoadStatus register_triple(const CatalogueTriple& triple) {
  if (auto s = i18n_add_catalogue(Lang::ru, triple.ru); !s) return s;
  if (auto s = i18n_add_catalogue(Lang::uk, triple.uk); !s) return s;
  return i18n_add_catalogue(Lang::en, triple.en);
}

}  // namespace

CatalogueTriple kit_catalogue() {
  return {embedded("ru.json"), embedded("uk.json"), embedded("en.json")};
}

LoadStatus register_catalogues(std::span<const CatalogueTriple> triples) {
  if (auto s = register_triple(kit_catalogue()); !s) return s;
  for (const auto& triple : triples) {
    if (auto s = register_triple(triple); !s) return s;
  }
  return {};
}

}  // namespace zt::i18n
