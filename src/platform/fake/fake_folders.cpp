/*
 * Derives the runtime folder from the root path, creating neither.
 */
#include "platform/fake/fake_folders.hpp"

namespace zt::platform::fake {

FakeFolders::FakeFolders(const std::filesystem::path& root) : root_(root), runtime_dir_(root / "runtime") {}

}  // namespace zt::platform::fake
