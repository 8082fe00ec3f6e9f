// The built-in catalogues: one JSON text per language, embedded from ui/i18n/<catalogue>/<lang>.json
// (the very files the pages load). The shared library owns the "kit" catalogue; the program embeds
// its own ("app") the same way and passes it to the language start.
#pragma once

#include <span>
#include <string_view>

#include "zav/i18n/i18n.hpp"

namespace zt::i18n {

struct CatalogueTriple {
  std::string_view ru;
  std::string_view uk;
  std::string_view en;
};

// The shared library's catalogue.
[[nodiscard]] CatalogueTriple kit_catalogue();

// Registers the kit catalogue, then each of `triples`, each in the order ru, uk, en; the first error
// stops and is returned (what was registered before it stays).
[[nodiscard]] LoadStatus register_catalogues(std::span<const CatalogueTriple> triples);

}  // namespace zt::i18n
