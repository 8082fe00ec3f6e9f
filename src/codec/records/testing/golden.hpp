// Golden files of exact bytes for this folder's tests. With ZT_UPDATE_GOLDEN=1 in the environment a
// mismatch rewrites the file instead of failing, so a deliberate change is reviewed as a diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zt::records::testing {

inline std::string golden_path(const std::string& name) {
  const char* root = std::getenv("ZT_SOURCE_DIR");
  return std::string(root ? root : ".") + "/src/codec/records/testdata/" + name;
}

inline void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = golden_path(name);
  std::ifstream in(path, std::ios::binary);
  std::stringstream expected;
  if (in) expected << in.rdbuf();
  if (in && expected.str() == actual) return;
  if (std::getenv("ZT_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ADD_FAILURE() << "golden " << name << (in ? " differs" : " is missing") << "; got:\n" << actual;
}

}  // namespace zt::records::testing
