// What the fuzz targets share: a broken property aborts with its text, so the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zt::fuzzing {

inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace zt::fuzzing

#define FUZZ_REQUIRE(condition) ::zt::fuzzing::require(condition, #condition)
