// What the keyring's tests share: a keyring in a fake platform's folder, and the raw file as another
// program would see it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/json/writer.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/files.hpp"
#include "core/base64.hpp"
#include "zav/keyring/keyring.hpp"

namespace zt::keyring::testing {

// The stored text of a value sealed by the fake sealer: what a keyring entry holds.
inline std::string stored_text(std::string_view plain) {
  return base64_encode(platform::fake::FakeSealer::blob_for(plain, kSealEntropy));
}
inline std::string stored(const json::Value& value) {
  return stored_text(json::json_value_to_string(value));
}

// What a read that must not fail gave; a failure fails the test and reads as nothing.
template <class T>
std::optional<T> read_ok(const Result<std::optional<T>>& read) {
  if (!read) {
    ADD_FAILURE() << "the read failed with " << read.error().key;
    return std::nullopt;
  }
  return *read;
}

inline void write_raw(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good());
}

// The file's bytes; "<none>" when it does not exist.
inline std::string read_raw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names in the folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class KeyringTest : public ::testing::Test {
 protected:
  // The entries of keyring.json as another program would read them.
  json::Object entries_on_disk() {
    Result<Entries> entries = keyring_read(keyring_);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().key);
    return entries ? *entries : json::Object{};
  }
  std::filesystem::path file() const { return keyring_.file(); }

  platform::fake::FakePlatform fake_;
  std::vector<Fail> reports_;
  Keyring keyring_{fake_.folders.maker_dir(), fake_.clock, fake_.sealer,
                   [this](const Fail& what) { reports_.push_back(what); }};
};

}  // namespace zt::keyring::testing
